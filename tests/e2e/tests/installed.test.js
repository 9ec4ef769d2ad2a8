// An installed copy: `cmake --install` into a fresh prefix puts the three
// programs, the resources, a valid desktop entry and the icons in place; the
// installed app, run from there with the build tree out of reach, opens the
// demo roll and previews its raw frame through the installed kelvra-sips.
// CPack makes a Debian package of the same files.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildDir, startApp } from '../lib/app.js';

const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

describe('an installed copy', () => {
  let prefix;
  let roll;
  before(() => {
    prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-e2e-prefix-'));
    execFileSync('cmake', ['--install', buildDir, '--prefix', prefix], { stdio: 'pipe' });
  });
  after(() => {
    for (const d of [prefix, roll]) if (d) fs.rmSync(d, { recursive: true, force: true });
  });

  test('puts the programs, the resources, the desktop entry and the icons in place', () => {
    for (const p of ['kelvra-helper', 'kelvra-bridge', 'kelvra-sips']) {
      fs.accessSync(path.join(prefix, 'bin', p), fs.constants.X_OK);
    }
    fs.accessSync(path.join(prefix, 'share', 'kelvra-helper', 'make-demo-batch.py'), fs.constants.X_OK);
    fs.accessSync(path.join(prefix, 'share', 'kelvra-helper', 'exiftool', 'kelvra.config'), fs.constants.R_OK);
    const desktop = path.join(prefix, 'share', 'applications', 'kelvra-helper.desktop');
    // desktop-file-validate exits non-zero on errors and prints warnings and hints.
    const said = execFileSync('desktop-file-validate', [desktop], { encoding: 'utf8' });
    assert.equal(said.trim(), '');
    const entry = fs.readFileSync(desktop, 'utf8');
    assert.match(entry, /^Exec=kelvra-helper$/m);
    assert.match(entry, /^Icon=kelvra-helper$/m);
    for (const size of ICON_SIZES) {
      const png = path.join(prefix, 'share', 'icons', 'hicolor', `${size}x${size}`, 'apps', 'kelvra-helper.png');
      const header = execFileSync('vipsheader', [png], { encoding: 'utf8' });
      assert.match(header, new RegExp(`: ${size}x${size} uchar, 4 bands`), header);
    }
    fs.accessSync(path.join(prefix, 'share', 'icons', 'hicolor', 'scalable', 'apps', 'kelvra-helper.svg'));
    assert.equal(execFileSync(path.join(prefix, 'bin', 'kelvra-helper'), ['--version'], { encoding: 'utf8' }),
      'kelvra-helper 0.1.0\n');
  });

  test('starts from the prefix on the demo roll and previews its raw frame', async () => {
    roll = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-e2e-roll-'));
    const manifest = execFileSync(path.join(prefix, 'share', 'kelvra-helper', 'make-demo-batch.py'), [roll],
      { encoding: 'utf8' }).trim();
    const app = await startApp({
      binary: path.join(prefix, 'bin', 'kelvra-helper'),
      args: ['-m', manifest],
      env: { KELVRA_SIPS: undefined, KELVRA_RESOURCE_DIR: undefined },
    });
    try {
      await app.ready();
      const loaded = await app.invoke('load_manifest', { manifestPath: manifest });
      assert.equal(loaded.photos.length, 12);
      const raw = loaded.photos.find((p) => p.path.endsWith('.dng'));
      const tiff = loaded.photos.find((p) => p.path.endsWith('.tif'));
      for (const photo of [raw, tiff]) {
        const preview = await app.invoke('get_preview', { path: photo.path, targetPx: 400 });
        const header = execFileSync('vipsheader', [preview], { encoding: 'utf8' });
        assert.match(header, /: 400x\d+ uchar, 3 bands/, header);
      }
      // The film details reach the photo through the installed ExifTool configuration.
      await app.invoke('write_metadata', {
        photoPaths: [tiff.path],
        metadata: { film_stock_type: 'C-41', film_name: 'Portra 400', film_iso: '400' },
      });
      const kelvra = execFileSync('exiftool', ['-a', '-s', '-XMP-kelvra:all', tiff.path], { encoding: 'utf8' });
      assert.match(kelvra, /^StockType\s+: C-41$/m, kelvra);
      assert.match(kelvra, /^FilmName\s+: Portra 400$/m, kelvra);
      await app.screenshot('installed-demo-roll');
      assert.match(app.output(), new RegExp(`Manifest path set: ${manifest.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
    } finally {
      await app.stop();
    }
  });

  test('CPack makes a Debian package of the same files', () => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-e2e-deb-'));
    try {
      execFileSync('cpack', ['-G', 'DEB', '-B', out, '--config', path.join(buildDir, 'CPackConfig.cmake')],
        { stdio: 'pipe' });
      const deb = fs.readdirSync(out).find((f) => f.endsWith('.deb'));
      assert.ok(deb, fs.readdirSync(out).join(' '));
      const file = path.join(out, deb);
      const info = execFileSync('dpkg-deb', ['--field', file, 'Package', 'Version', 'Depends'], { encoding: 'utf8' });
      assert.match(info, /^Package: kelvra-helper$/m);
      assert.match(info, /^Version: 0\.1\.0$/m);
      assert.match(info, /^Depends: .*libwebkit2gtk-4\.1-0/m);
      assert.match(info, /^Depends: .*libimage-exiftool-perl/m);
      const files = execFileSync('dpkg-deb', ['--contents', file], { encoding: 'utf8' });
      for (const f of ['./usr/bin/kelvra-helper', './usr/bin/kelvra-bridge', './usr/bin/kelvra-sips',
        './usr/share/applications/kelvra-helper.desktop', './usr/share/kelvra-helper/make-demo-batch.py',
        './usr/share/kelvra-helper/exiftool/kelvra.config',
        './usr/share/icons/hicolor/48x48/apps/kelvra-helper.png']) {
        assert.ok(files.includes(f), `${f} missing from the package`);
      }
      // The programs are stripped: the package carries no debug information.
      const root = path.join(out, 'root');
      execFileSync('dpkg-deb', ['-x', file, root]);
      for (const p of ['kelvra-helper', 'kelvra-bridge', 'kelvra-sips']) {
        const said = execFileSync('file', ['-b', path.join(root, 'usr', 'bin', p)], { encoding: 'utf8' });
        assert.match(said, /, stripped$/m, `${p}: ${said}`);
      }
    } finally {
      fs.rmSync(out, { recursive: true, force: true });
    }
  });
});
