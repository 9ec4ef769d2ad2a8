import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockBridge, removeMockBridge, type MockBridge } from '../test/mock-bridge';
import { imageLoads } from './image-probe';
import {
  fetchLargePreview,
  formatBytes,
  isRawPath,
  loadPreviews,
  previewEntryFor,
  previewSessionId,
  UNSHOWABLE_PHOTO,
  type PreviewEntry,
} from './previews';

// jsdom loads no images: a photo's own file loads unless its name says "junk"
// (or a test answers otherwise).
vi.mock('./image-probe', () => ({ imageLoads: vi.fn() }));
const probe = vi.mocked(imageLoads);

let mock: MockBridge;
beforeEach(() => {
  mock = installMockBridge();
  probe.mockReset();
  probe.mockImplementation(async (url) => !url.includes('junk'));
});
afterEach(removeMockBridge);

const asset = (p: string) => `asset://localhost/${encodeURIComponent(p)}`;

describe('previewEntryFor', () => {
  it.each<[string, string, string | null, string | null, PreviewEntry]>([
    ['a preview wins and drops the error', '/p/a.tif', '/cache/a.jpg', 'boom', { url: asset('/cache/a.jpg'), fallback: false, error: null }],
    ['a raw photo without preview gets no image', '/p/b.NEF', null, 'no embedded preview', { url: null, fallback: false, error: 'no embedded preview' }],
    ['an empty preview path counts as none', '/p/c.dng', '', null, { url: null, fallback: false, error: null }],
    ['a jpg without preview shows itself', '/p/d.jpg', null, 'failed', { url: asset('/p/d.jpg'), fallback: true, error: 'failed' }],
    ['a path without a dot is not raw', '/p/noext', null, null, { url: asset('/p/noext'), fallback: true, error: null }],
  ])('%s', (_name, path, preview, error, expected) => {
    expect(previewEntryFor(path, preview, error)).toEqual(expected);
  });

  it('percent-encodes paths with spaces, "#", "%" and "?"', () => {
    const url = previewEntryFor('/p/my roll #1 100%?.jpg', null).url!;
    expect(url).toBe('asset://localhost/%2Fp%2Fmy%20roll%20%231%20100%25%3F.jpg');
  });
});

describe('isRawPath', () => {
  it.each([
    ['/a/b.dng', true], ['/a/b.CR3', true], ['/a/b.rwl', true], ['/a/b.3fr', true],
    ['/a/b.jpg', false], ['/a/b.tiff', false], ['/a/dng', false], ['/a.dng/b', false],
  ])('%s → %s', (path, raw) => expect(isRawPath(path)).toBe(raw));
});

describe('previewSessionId', () => {
  it('is the time in base 36, a dash and six random base-36 characters', () => {
    expect(previewSessionId(1_700_000_000_000, 0.123456789)).toBe(
      `${(1_700_000_000_000).toString(36)}-${(0.123456789).toString(36).slice(2, 8)}`,
    );
    expect(previewSessionId()).toMatch(/^[0-9a-z]+-[0-9a-z]{1,6}$/);
  });

  it('differs for two loads in the same millisecond', () => {
    expect(previewSessionId(5, 0.25)).not.toBe(previewSessionId(5, 0.75));
  });

  it('takes fewer characters when the random expansion is short', () => {
    expect(previewSessionId(36, 0.5)).toBe('10-i');
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'], [512, '512 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [10 * 1024, '10 KB'], [10_485_760, '10 MB'], [5 * 1024 ** 3, '5.0 GB'], [5 * 1024 ** 4, '5120 GB'],
  ])('%d → %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe('loadPreviews', () => {
  const event = (session: string, path: string, done: number, total: number, preview: string | null, error: string | null = null) => ({
    session, path, preview_path: preview, error, done, total,
  });

  it('sends nothing and subscribes to nothing for no photos', async () => {
    expect((await loadPreviews([], 800)).size).toBe(0);
    expect(mock.calls).toEqual([]);
  });

  it('keeps only its own batch while another batch sends events too', async () => {
    const seen: [string, number, number][] = [];
    mock.on('generate_previews', (args) => {
      const s = args.session as string;
      // Subscribed before the command went out.
      expect(mock.listenerCount('preview-ready')).toBe(1);
      mock.fire('preview-ready', event('other-batch', '/p/a.jpg', 1, 9, '/cache/wrong.jpg'));
      mock.fire('preview-ready', event(s, '/p/a.jpg', 1, 2, '/cache/a.jpg'));
      mock.fire('preview-ready', event('other-batch', '/p/b.NEF', 2, 9, '/cache/wrong2.jpg'));
      mock.fire('preview-ready', event(s, '/p/b.NEF', 2, 2, null, 'no embedded preview'));
      return { '/p/a.jpg': '/cache/a.jpg' };
    });
    const map = await loadPreviews(['/p/a.jpg', '/p/b.NEF'], 800, (p, _e, d, t) => seen.push([p, d, t]));
    expect(mock.callsOf('generate_previews')[0]).toMatchObject({ paths: ['/p/a.jpg', '/p/b.NEF'], targetPx: 800 });
    expect(map.get('/p/a.jpg')).toEqual({ url: asset('/cache/a.jpg'), fallback: false, error: null });
    expect(map.get('/p/b.NEF')).toEqual({ url: null, fallback: false, error: 'no embedded preview' });
    expect(seen).toEqual([['/p/a.jpg', 1, 2], ['/p/b.NEF', 2, 2]]);
    expect(mock.listenerCount('preview-ready')).toBe(0);
  });

  it('two loads at once each get their own session and results', async () => {
    const sessions: string[] = [];
    mock.on('generate_previews', async (args) => {
      sessions.push(args.session as string);
      await Promise.resolve();
      const paths = args.paths as string[];
      paths.forEach((p, i) => mock.fire('preview-ready', event(args.session as string, p, i + 1, paths.length, `/cache${p}`)));
      return {};
    });
    const [a, b] = await Promise.all([loadPreviews(['/x/1.jpg'], 800), loadPreviews(['/y/1.jpg', '/y/2.jpg'], 800)]);
    expect(sessions[0]).not.toBe(sessions[1]);
    expect([...a.keys()]).toEqual(['/x/1.jpg']);
    expect([...b.keys()]).toEqual(['/y/1.jpg', '/y/2.jpg']);
  });

  it('a rejected command fills the photos not yet announced, counting on', async () => {
    const seen: [string, number, number, string | null][] = [];
    mock.on('generate_previews', (args) => {
      mock.fire('preview-ready', event(args.session as string, '/p/1.jpg', 1, 3, '/cache/1.jpg'));
      throw 'Preview task failed: worker gone';
    });
    const map = await loadPreviews(['/p/1.jpg', '/p/2.cr2', '/p/3.tif'], 800, (p, e, d, t) => seen.push([p, d, t, e.error]));
    expect(seen).toEqual([
      ['/p/1.jpg', 1, 3, null],
      ['/p/2.cr2', 2, 3, 'Preview task failed: worker gone'],
      ['/p/3.tif', 3, 3, 'Preview task failed: worker gone'],
    ]);
    expect(map.get('/p/2.cr2')!.url).toBeNull();
    expect(map.get('/p/3.tif')).toEqual({ url: asset('/p/3.tif'), fallback: true, error: 'Preview task failed: worker gone' });
    expect(mock.listenerCount('preview-ready')).toBe(0);
  });

  it('a photo\'s own file that is no image gets the placeholder, reported in the order announced', async () => {
    // The first file's answer comes last: the reports still keep the order.
    let answerFirst: (v: boolean) => void = () => {};
    probe.mockImplementation((url) => (url.includes('1.jpg') ? new Promise((r) => { answerFirst = r; }) : Promise.resolve(!url.includes('junk'))));
    const seen: [string, string | null, number][] = [];
    mock.on('generate_previews', (args) => {
      const s = args.session as string;
      mock.fire('preview-ready', event(s, '/p/1.jpg', 1, 4, null, 'Failed to decode'));
      mock.fire('preview-ready', event(s, '/p/junk.jpg', 2, 4, null, 'Failed to decode'));
      mock.fire('preview-ready', event(s, '/p/junk2.png', 3, 4, null));
      mock.fire('preview-ready', event(s, '/p/4.jpg', 4, 4, '/cache/4.jpg'));
      return {};
    });
    const loading = loadPreviews(['/p/1.jpg', '/p/junk.jpg', '/p/junk2.png', '/p/4.jpg'], 800, (p, e, d) => seen.push([p, e.url, d]));
    await vi.waitFor(() => expect(probe).toHaveBeenCalledTimes(3));
    expect(seen).toEqual([]);
    answerFirst(false);
    const map = await loading;
    expect(seen).toEqual([['/p/1.jpg', null, 1], ['/p/junk.jpg', null, 2], ['/p/junk2.png', null, 3], ['/p/4.jpg', asset('/cache/4.jpg'), 4]]);
    expect(map.get('/p/junk.jpg')).toEqual({ url: null, fallback: false, error: 'Failed to decode' });
    expect(map.get('/p/junk2.png')).toEqual({ url: null, fallback: false, error: UNSHOWABLE_PHOTO });
    // A preview of the back end's own is never tried.
    expect(probe.mock.calls.map(([u]) => u)).toEqual([asset('/p/1.jpg'), asset('/p/junk.jpg'), asset('/p/junk2.png')]);
  });

  it('a photo the back end found missing gets the placeholder without a try', async () => {
    // A roll on a drive that is not there: no photo of it is handed to the
    // web view to load. Any other failure still gets its try.
    const gone = ['/Volumes/Archive/1.jpg', '/Volumes/Archive/2.tif'];
    mock.on('generate_previews', (args) => {
      const s = args.session as string;
      gone.forEach((p, i) => mock.fire('preview-ready', event(s, p, i + 1, 3, null, `File does not exist: ${p}`)));
      // The text of another photo is no reason to skip this one.
      mock.fire('preview-ready', event(s, '/p/3.jpg', 3, 3, null, `File does not exist: ${gone[0]}`));
      return {};
    });
    const map = await loadPreviews([...gone, '/p/3.jpg'], 800);
    for (const p of gone) expect(map.get(p)).toEqual({ url: null, fallback: false, error: `File does not exist: ${p}` });
    expect(map.get('/p/3.jpg')).toEqual({ url: asset('/p/3.jpg'), fallback: true, error: `File does not exist: ${gone[0]}` });
    expect(probe.mock.calls.map(([u]) => u)).toEqual([asset('/p/3.jpg')]);
  });

  it('an event after the reply finds no subscription', async () => {
    let late = '';
    mock.on('generate_previews', (args) => {
      late = args.session as string;
      return {};
    });
    const map = await loadPreviews(['/p/1.jpg'], 800);
    mock.fire('preview-ready', event(late, '/p/1.jpg', 1, 1, '/cache/1.jpg'));
    expect(map.size).toBe(0);
  });

  it('fails without sending the command when it cannot subscribe', async () => {
    mock.bridge.listen = () => Promise.reject('listen refused');
    await expect(loadPreviews(['/p/1.jpg'], 800)).rejects.toBe('listen refused');
    expect(mock.callsOf('generate_previews')).toEqual([]);
  });
});

describe('fetchLargePreview', () => {
  it('gives the asset URL of the preview, or null on a failure', async () => {
    mock.on('get_preview', (args) => {
      if (args.path === '/p/bad.jpg') throw 'Failed to read image';
      expect(args.targetPx).toBe(1600);
      return '/cache/big #1.jpg';
    });
    expect(await fetchLargePreview('/p/ok.jpg', 1600)).toBe(asset('/cache/big #1.jpg'));
    expect(await fetchLargePreview('/p/bad.jpg', 1600)).toBeNull();
  });
});
