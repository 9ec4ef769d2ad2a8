import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../../test/mock-bridge';
import type { ReleaseInfo, UpdateCheckResult } from '../../types/backend';
import { UpdateBanner, type UpdateBannerProps } from './UpdateBanner';
import { updateMetaLine } from './meta';

let mock: MockBridge;

beforeEach(() => {
  mock = installMockBridge();
});
afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.restoreAllMocks();
});

function release(over: Partial<ReleaseInfo> = {}): ReleaseInfo {
  return {
    version: '0.2.0',
    released_at: '2025-03-05T10:00:00Z',
    notes: 'Faster previews.\n<b>Not markup</b>',
    notes_url: 'https://kelvra.app/releases/0.2.0',
    download_url: 'https://kelvra.app/dl/Kelvra-0.2.0.dmg',
    filename: 'Kelvra-0.2.0.dmg',
    size: 89_400_000,
    sha256: 'ab'.repeat(32),
    kind: null,
    ...over,
  };
}

function result(over: Partial<UpdateCheckResult> = {}, rel: Partial<ReleaseInfo> = {}): UpdateCheckResult {
  return {
    success: true,
    update_available: true,
    current_version: '0.1.0',
    channel: 'beta',
    latest: release(rel),
    skipped: false,
    checked_at: '2025-03-06T10:00:00Z',
    downloads_url: 'https://kelvra.app/download',
    error: null,
    ...over,
  };
}

function banner(over: Partial<UpdateBannerProps> = {}) {
  const props: UpdateBannerProps = {
    result: result(),
    canInstallNow: true,
    installHint: 'The installer will open and this window will close so the update can replace it.',
    onInstallerOpened: vi.fn(),
    onDismiss: vi.fn(),
    onSkip: vi.fn(),
    ...over,
  };
  return { props, ...render(<UpdateBanner {...props} />) };
}

function buttons(): string[] {
  return [...document.querySelectorAll('.update-banner button')].map((b) => b.textContent ?? '');
}

/** A download the test finishes by hand, with progress events on the way. */
function pendingDownload() {
  let settle!: { resolve: (v: unknown) => void; reject: (e: unknown) => void };
  mock.on('download_update', () => new Promise((resolve, reject) => (settle = { resolve, reject })));
  return {
    progress: (percent: number | null) =>
      act(async () => mock.fire('update-download-progress', { received: 1, total: null, percent, filename: 'x' })),
    finish: (path: string) => act(async () => settle.resolve(path)),
    fail: (text: string) => act(async () => settle.reject(text)),
  };
}

async function click(name: string) {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name }));
  });
}

describe('updateMetaLine', () => {
  it.each([
    [{}, {}, ' You are on 0.1.0 · Mar 5, 2025 · 85.3 MB · beta channel'],
    [{ channel: 'stable' }, {}, ' You are on 0.1.0 · Mar 5, 2025 · 85.3 MB'],
    [{ channel: 'stable' }, { released_at: null, size: 0 }, ' You are on 0.1.0'],
    [{ channel: 'stable' }, { released_at: 'soon', size: null }, ' You are on 0.1.0 · soon'],
    [{}, { released_at: null, size: 157_286_400 }, ' You are on 0.1.0 · 150 MB · beta channel'],
  ])('%j %j', (over, rel, expected) => {
    expect(updateMetaLine(result(over, rel))).toBe(expected);
  });
});

describe('UpdateBanner', () => {
  it('announces the release and toggles its notes as plain text', async () => {
    banner();
    expect(document.querySelector('.update-banner')!.getAttribute('role')).toBe('status');
    expect(document.querySelector('.update-banner__text strong')!.textContent).toBe('Kelvra 0.2.0 is available.');
    expect(buttons()).toEqual(["What's new", 'Download', 'Later', 'Skip this version']);
    await click("What's new");
    const notes = document.querySelector('.update-banner__notes')!;
    expect(notes.textContent).toContain('<b>Not markup</b>');
    expect(notes.querySelector('b')).toBeNull();
    const link = notes.querySelector('a')!;
    expect(link.textContent).toBe('Full release notes');
    expect(link.getAttribute('href')).toBe('https://kelvra.app/releases/0.2.0');
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    await click('Hide notes');
    expect(document.querySelector('.update-banner__notes')).toBeNull();
  });

  it.each(['javascript:alert(1)', 'file:///etc/passwd', 'not a url'])('offers no link to %s', async (url) => {
    banner({ result: result({}, { notes_url: url }) });
    await click("What's new");
    expect(document.querySelector('.update-banner__notes a')).toBeNull();
  });

  it('renders nothing without a release and has no notes button without notes', () => {
    const { container } = banner({ result: result({ latest: null }) });
    expect(container.innerHTML).toBe('');
    cleanup();
    banner({ result: result({}, { notes: null }) });
    expect(buttons()).toEqual(['Download', 'Later', 'Skip this version']);
  });

  it('downloads with progress, then opens the installer or shows it in its folder', async () => {
    const dl = pendingDownload();
    mock.on('open_update_file', () => null);
    mock.on('reveal_update_file', () => null);
    const { props } = banner();
    await click('Download');
    expect(mock.callsOf('download_update')).toEqual([
      { url: 'https://kelvra.app/dl/Kelvra-0.2.0.dmg', filename: 'Kelvra-0.2.0.dmg', sha256: 'ab'.repeat(32) },
    ]);
    expect(document.querySelector('.update-banner__percent')!.textContent).toBe('0%');
    await dl.progress(42);
    await dl.progress(null);
    expect(document.querySelector('.update-banner__percent')!.textContent).toBe('42%');
    expect((document.querySelector('.update-banner__bar-fill') as HTMLElement).style.width).toBe('42%');
    expect(buttons()).toEqual(["What's new", '×']);
    await dl.finish('/home/u/Downloads/Kelvra-0.2.0.dmg');
    expect(mock.listenerCount('update-download-progress')).toBe(0);
    expect(buttons()).toEqual(["What's new", 'Open installer', 'Show in folder', '×']);
    expect(document.querySelector('.update-banner__hint')!.textContent).toBe(
      'Saved to your Downloads folder. Install whenever it suits you.',
    );
    await click('Show in folder');
    expect(mock.callsOf('reveal_update_file')).toEqual([{ path: '/home/u/Downloads/Kelvra-0.2.0.dmg' }]);
    await click('Open installer');
    expect(mock.callsOf('open_update_file')).toEqual([{ path: '/home/u/Downloads/Kelvra-0.2.0.dmg' }]);
    expect(props.onInstallerOpened).toHaveBeenCalledTimes(1);
  });

  it('keeps the installer closed during a batch, with the hint as tooltip and line', async () => {
    const dl = pendingDownload();
    const hint = 'Finish or cancel this batch first. The installer is saved in your Downloads folder.';
    banner({ canInstallNow: false, installHint: hint });
    await click('Download');
    await dl.finish('/home/u/Downloads/Kelvra-0.2.0.dmg');
    const open = screen.getByRole('button', { name: 'Open installer' }) as HTMLButtonElement;
    expect(open.disabled).toBe(true);
    expect(open.title).toBe(hint);
    expect(document.querySelector('.update-banner__hint')!.textContent).toBe(hint);
    expect(mock.callsOf('open_update_file')).toEqual([]);
  });

  it('shows a failed verification with only a retry and the close mark, and retries', async () => {
    const text = 'The downloaded file failed verification and was deleted. Please try again.';
    let dl = pendingDownload();
    const { props } = banner({ result: result({}, { notes: null }) });
    await click('Download');
    await dl.fail(text);
    expect(mock.listenerCount('update-download-progress')).toBe(0);
    expect(document.querySelector('.update-banner__error')!.textContent).toBe(text);
    expect(buttons()).toEqual(['Retry download', '×']);
    dl = pendingDownload();
    await click('Retry download');
    expect(document.querySelector('.update-banner__error')).toBeNull();
    expect(mock.callsOf('download_update')).toHaveLength(2);
    await dl.fail(text);
    const close = screen.getByRole('button', { name: 'Hide update notice' });
    expect(close.getAttribute('title')).toBe('Hide for now');
    fireEvent.click(close);
    expect(props.onDismiss).toHaveBeenCalledTimes(1);
  });

  it('keeps the phase when opening fails and shows why', async () => {
    const dl = pendingDownload();
    mock.on('open_update_file', () => {
      throw 'Refusing to open a file outside the Downloads folder';
    });
    const { props } = banner();
    await click('Download');
    await dl.finish('/tmp/elsewhere.dmg');
    await click('Open installer');
    expect(document.querySelector('.update-banner__error')!.textContent).toBe(
      'Refusing to open a file outside the Downloads folder',
    );
    expect(buttons()).toContain('Open installer');
    expect(props.onInstallerOpened).not.toHaveBeenCalled();
  });

  it('hands "Later" and "Skip this version" to the root', async () => {
    const { props } = banner();
    await click('Later');
    expect(props.onDismiss).toHaveBeenCalledTimes(1);
    await click('Skip this version');
    expect(props.onSkip).toHaveBeenCalledWith('0.2.0');
  });

  it('starts over when another version is offered', async () => {
    const dl = pendingDownload();
    const { props, rerender } = banner();
    await click('Download');
    await dl.fail('Download failed: 404');
    rerender(<UpdateBanner {...props} result={result({}, { version: '0.3.0' })} />);
    expect(buttons()).toEqual(["What's new", 'Download', 'Later', 'Skip this version']);
    expect(document.querySelector('.update-banner__error')).toBeNull();
  });
});
