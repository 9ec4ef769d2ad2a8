// The Preview Cache section: how many previews are kept, their size and
// place, read again on demand, and clearing them.
import { useCallback, useEffect, useState } from 'react';
import { clearPreviewCache, getPreviewCacheInfo } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { formatBytes } from '../../lib/previews';
import type { PreviewCacheInfo } from '../../types/backend';
import { removedPreviewsText } from './diagnostics';
import type { Notify } from './settings-dialogs';

export interface PreviewCache {
  /** The cache's figures; null until read, and while they cannot be. */
  info: PreviewCacheInfo | null;
  read: () => Promise<void>;
  clearing: boolean;
  clear: () => Promise<void>;
}

/** The cache's figures: read when the screen comes up, and after a clearing. */
export function usePreviewCache(notify: Notify): PreviewCache {
  const [info, setInfo] = useState<PreviewCacheInfo | null>(null);
  const [clearing, setClearing] = useState(false);

  const read = useCallback(async () => {
    try {
      setInfo(await getPreviewCacheInfo());
    } catch (error) {
      console.error('Failed to read preview cache info:', error);
    }
  }, []);

  useEffect(() => {
    void read();
  }, [read]);

  return {
    info,
    read,
    clearing,
    clear: async () => {
      setClearing(true);
      try {
        const removed = await clearPreviewCache();
        await read();
        notify('success', removedPreviewsText(removed.files, removed.bytes));
      } catch (error) {
        notify('error', `Failed to clear preview cache: ${errorMessage(error)}`);
      } finally {
        setClearing(false);
      }
    },
  };
}

export function PreviewCacheSection({ cache }: { cache: PreviewCache }) {
  const { info } = cache;
  return (
    <section className="settings-section" id="settings-preview-cache">
      <h3>Preview Cache</h3>
      <div className="settings-button-row">
        <button type="button" className="settings-btn settings-btn--purple" onClick={() => void cache.read()}>
          Refresh
        </button>
        <button
          type="button"
          className="settings-btn settings-btn--red"
          disabled={cache.clearing || !info || info.files === 0}
          onClick={() => void cache.clear()}
        >
          {cache.clearing ? 'Clearing...' : 'Clear'}
        </button>
      </div>
      <p>
        <strong>Previews:</strong> <span id="settings-cache-files">{info ? info.files : '…'}</span>
      </p>
      <p>
        <strong>Size:</strong> <span id="settings-cache-size">{info ? formatBytes(info.bytes) : '…'}</span>
      </p>
      <p>
        <strong>Location:</strong>{' '}
        <span className="settings-mono" id="settings-cache-path">
          {info ? info.path : '…'}
        </span>
      </p>
      <p className="settings-note">
        Previews are generated the first time a photo is shown and reused afterwards. Entries older than 30 days
        are removed at launch and the cache is kept under 300 MB.
      </p>
    </section>
  );
}
