// The About tab: the application, the libraries it is built on, and where to
// find help.
import { artwork } from '../../lib/artwork';
import { DOCUMENTATION_URL, EXIFTOOL_URL, LIBRAW_URL, SITE_URL, SUPPORT_URL, withoutScheme } from '../../lib/site';

export function AboutTab({ version }: { version: string | null }) {
  return (
    <div className="settings-tab-body" id="settings-about-tab">
      <div className="settings-about-header">
        <img src={artwork.kelvraLogo} alt="Kelvra" style={{ height: 80 }} />
        <h2>About Kelvra</h2>
      </div>
      <section className="settings-section">
        <h3>Application Information</h3>
        <p>
          <strong>Kelvra Lightroom Plugin</strong>
        </p>
        <p>Version {version ?? '…'}</p>
        <p>
          A comprehensive tool for managing film photography metadata, helping photographers organize and track
          their film stock, cameras, and lenses with detailed information and preset management.
        </p>
      </section>
      <section className="settings-section">
        <h3>Third-Party Libraries</h3>
        <div className="settings-credit">
          <strong>ExifTool</strong>
          <p>Copyright © 2003–2025 Phil Harvey.</p>
          <p>Licensed under the GNU General Public License v3.</p>
          <a href={EXIFTOOL_URL} target="_blank" rel="noopener noreferrer">
            {withoutScheme(EXIFTOOL_URL)}
          </a>
        </div>
        <div className="settings-credit">
          <strong>LibRaw</strong>
          <p>
            Camera RAW image processing library. Licensed under the GNU Lesser General Public License v2.1
            (LGPL-2.1).
          </p>
          <a href={LIBRAW_URL} target="_blank" rel="noopener noreferrer">
            {withoutScheme(LIBRAW_URL)}
          </a>
        </div>
      </section>
      <section className="settings-section">
        <h3>Features</h3>
        <ul>
          <li>Film stock management and presets</li>
          <li>Camera and lens database</li>
          <li>Metadata writing with ExifTool</li>
          <li>Custom configuration options</li>
          <li>Lightroom plugin integration</li>
          <li>Cross-platform compatibility</li>
        </ul>
      </section>
      <section className="settings-section">
        <h3>Support & Resources</h3>
        {[
          ['Website:', SITE_URL],
          ['Documentation:', DOCUMENTATION_URL],
          ['Support:', SUPPORT_URL],
        ].map(([label, url]) => (
          <p key={label}>
            <strong>{label}</strong>{' '}
            <a href={url} target="_blank" rel="noopener noreferrer">
              {withoutScheme(url)}
            </a>
          </p>
        ))}
      </section>
    </div>
  );
}
