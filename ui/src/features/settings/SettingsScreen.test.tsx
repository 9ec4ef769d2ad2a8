import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../../test/mock-bridge';
import { clearFrameSizeCache } from '../../lib/presets/frame-sizes';
import type { UpdateCheckResult, UpdatePrefs } from '../../types/backend';
import { SettingsScreen } from './SettingsScreen';
import { slugOfLabel } from './slug';

let mock: MockBridge;
/** The configuration as the back end keeps it: what the last save sent. */
let storedConfig: string;

const REFUSED_SAVE = 'Failed to save custom config: No space left on device (os error 28)';

const PREFS: UpdatePrefs = {
  channel: 'stable',
  skipped_version: null,
  last_checked: null,
  last_available_version: null,
  allowed_channels: ['stable', 'beta'],
  effective_channel: 'stable',
};

function checkResult(over: Partial<UpdateCheckResult> = {}): UpdateCheckResult {
  return {
    success: true,
    update_available: false,
    current_version: '0.1.0',
    channel: 'stable',
    latest: null,
    skipped: false,
    checked_at: '2026-03-10T12:00:00Z',
    downloads_url: 'https://kelvra.app/download',
    error: null,
    ...over,
  };
}

const RELEASE = {
  version: '0.2.0',
  released_at: null,
  notes: null,
  notes_url: null,
  download_url: 'https://kelvra.app/dl/x.dmg',
  filename: null,
  size: null,
  sha256: null,
  kind: null,
};

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  clearFrameSizeCache();
  mock = installMockBridge();
  storedConfig = '';
  mock.on('load_custom_config', () => storedConfig);
  mock.on('save_custom_config', ({ config }) => {
    storedConfig = config as string;
    return null;
  });
  mock.on('check_exiftool', () => '/usr/bin/exiftool');
  mock.on('get_preview_cache_info', () => ({ files: 1, bytes: 2048, path: '/home/u/.cache/app/previews' }));
  mock.on('get_app_version', () => '0.1.0');
  mock.on('get_update_prefs', () => PREFS);
  mock.on('account_session_check', () => ({ signed_in: false, offline: false, session: null, signed_out_reason: null, message: null }));
  mock.on('get_sync_status', () => ({}));
  mock.on('plugin:opener|open_url', () => null);
});
afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.restoreAllMocks();
});

async function show() {
  await act(async () => {
    render(<SettingsScreen />);
  });
}

async function click(name: string | RegExp, within_: HTMLElement = document.body) {
  await act(async () => {
    fireEvent.click(within(within_).getByRole('button', { name }));
  });
}

async function openTab(label: string) {
  await act(async () => {
    fireEvent.click(screen.getByRole('tab', { name: label }));
  });
}

/** The open message dialog's title and text. */
function alertShown(): [string, string] | null {
  const d = document.querySelector('.modal-alert');
  if (!d) return null;
  return [d.querySelector('.modal-title')!.textContent!, d.querySelector('.modal-message')!.textContent!];
}

async function closeAlert() {
  await click('OK', document.querySelector('.modal-alert') as HTMLElement);
}

async function confirmDialog(name: string) {
  await click(name, document.querySelector('.modal-confirm') as HTMLElement);
}

function typeInto(placeholder: string, value: string, index = 0) {
  fireEvent.change(screen.getAllByPlaceholderText(placeholder)[index], { target: { value } });
}

describe('slugOfLabel', () => {
  it.each([
    ['6x17 Pano', '6x17_pano'],
    ['XPAN', 'xpan'],
    [' Half  Frame ', '_half_frame_'],
    ['Très-grand 4×5', 'trsgrand_45'],
  ])('%s gives %s', (label, slug) => {
    expect(slugOfLabel(label)).toBe(slug);
  });
});

describe('General tab', () => {
  it('changes the channel with the reply and hides an earlier check', async () => {
    mock.on('check_for_updates', () => checkResult());
    mock.on('set_update_channel', ({ channel }) => ({ ...PREFS, channel, effective_channel: channel }));
    await show();
    await click('Check for updates');
    expect(screen.getByText('You are on the latest stable release.')).toBeTruthy();
    const select = screen.getByLabelText('Channel') as HTMLSelectElement;
    await act(async () => {
      fireEvent.change(select, { target: { value: 'beta' } });
    });
    expect(mock.callsOf('set_update_channel')).toEqual([{ channel: 'beta' }]);
    expect(select.value).toBe('beta');
    expect(screen.queryByText('You are on the latest stable release.')).toBeNull();
  });

  it('reports a refused channel change', async () => {
    mock.on('set_update_channel', () => {
      throw "Channel must be 'stable' or 'beta'";
    });
    await show();
    await act(async () => {
      fireEvent.change(screen.getByLabelText('Channel'), { target: { value: 'beta' } });
    });
    expect(alertShown()).toEqual(['Error', "Failed to change update channel: Channel must be 'stable' or 'beta'"]);
  });

  it.each([
    [checkResult({ update_available: true, latest: RELEASE }), '#settings-update-available', 'Version 0.2.0 is available. Downloads are on the website, or use the notice at the top of the app.Open downloads page'],
    [checkResult({ channel: 'beta' }), '#settings-update-latest', 'You are on the latest beta release.'],
    [checkResult({ success: false, error: 'Network error: refused' }), '#settings-update-failed', 'Could not reach the update server: Network error: refused'],
    [checkResult({ success: false, error: null }), '#settings-update-failed', 'Could not reach the update server.'],
  ])('shows the check result (%#)', async (result, selector, text) => {
    mock.on('check_for_updates', () => result);
    await show();
    await click('Check for updates');
    expect(mock.callsOf('check_for_updates')).toEqual([{ force: true }]);
    expect(mock.callsOf('get_update_prefs')).toHaveLength(2);
    expect(document.querySelector(selector)!.textContent).toBe(text);
  });

  it.each([
    ['https://kelvra.app/download', [{ url: 'https://kelvra.app/download' }]],
    ['javascript:alert(1)', []],
  ])('opens the downloads page %s only when it is a web address', async (url, opened) => {
    mock.on('check_for_updates', () => checkResult({ update_available: true, latest: RELEASE, downloads_url: url }));
    await show();
    await click('Check for updates');
    await click('Open downloads page');
    expect(mock.callsOf('plugin:opener|open_url')).toEqual(opened);
  });

  it('shows a skipped version and stops skipping it', async () => {
    mock.on('get_update_prefs', () => ({ ...PREFS, skipped_version: '0.2.0' }));
    mock.on('clear_skipped_update', () => ({ ...PREFS, allowed_channels: [], effective_channel: '' }));
    await show();
    expect(document.getElementById('settings-skipped')!.textContent).toBe('Skipping version 0.2.0. Stop skipping');
    await click('Stop skipping');
    expect(mock.callsOf('clear_skipped_update')).toEqual([{}]);
    expect(document.getElementById('settings-skipped')).toBeNull();
    // An empty effective channel falls back to the channel.
    expect((screen.getByLabelText('Channel') as HTMLSelectElement).value).toBe('stable');
  });

  it('keeps "…" and the defaults when the version and preferences cannot be read', async () => {
    mock.handlers.delete('get_app_version');
    mock.handlers.delete('get_update_prefs');
    await show();
    expect(screen.getByText('Installed version: …')).toBeTruthy();
    expect(screen.getByText('Last checked: Not yet')).toBeTruthy();
  });

  it.each([
    [false, 'Error', 'Failed to restore default settings.', 'modal-alert-error'],
    [true, 'Success', 'Default settings restored successfully!', 'modal-alert-success'],
  ])('restores the defaults (saved: %s)', async (saved, title, text, kind) => {
    storedConfig = JSON.stringify({
      customFilmTypes: [{ value: 'Lith', label: 'Lith' }],
      customFilmFormats: [],
      customFrameSizeConfig: { userCustom: {}, lastModified: 'x' },
      lastModified: 'x',
    });
    const before = storedConfig;
    if (!saved)
      mock.on('save_custom_config', () => {
        throw REFUSED_SAVE;
      });
    await show();
    await click('Restore Default Settings');
    expect(screen.getByText('Are you sure you want to restore default settings? This will overwrite all custom configurations.')).toBeTruthy();
    await confirmDialog('Restore');
    expect(alertShown()).toEqual([title, text]);
    // The outcome's own class gives its "Success" its own green.
    expect([...document.querySelector('.modal-alert')!.classList]).toEqual(expect.arrayContaining([kind, 'settings-restore-outcome']));
    const sent = JSON.parse(mock.callsOf('save_custom_config')[0].config as string);
    expect(Object.keys(sent)).toEqual(['customFilmTypes', 'customFilmFormats', 'customFrameSizeConfig', 'lastModified']);
    expect(sent.customFilmTypes).toEqual([]);
    // A restore that was saved reads the configuration again: the film tab shows no custom type.
    expect(storedConfig === before).toBe(!saved);
    await closeAlert();
    await openTab('Film Settings');
    expect(!!screen.queryByText('Lith')).toBe(!saved);
  });
});

describe('Diagnostics tab', () => {
  it.each([
    [() => mock.on('get_exiftool_version', () => '13.10'), 'Available', '13.10', '/usr/bin/exiftool', null],
    [
      () =>
        mock.on('get_exiftool_version', () => {
          throw "Failed to get ExifTool version: Can't locate Image/ExifTool.pm in @INC";
        }),
      'Error - Cannot get version',
      'Unknown',
      '/usr/bin/exiftool',
      '#settings-exiftool-warning',
    ],
    [
      () =>
        mock.on('check_exiftool', () => {
          throw 'no download_url';
        }),
      'Not installed',
      'N/A',
      'Not found',
      '#settings-exiftool-missing',
    ],
  ])('shows the ExifTool state (%#)', async (setup, status, version, path, box) => {
    setup();
    await show();
    await openTab('Diagnostics');
    expect(document.getElementById('settings-exiftool-status')!.textContent).toBe(status);
    expect(document.getElementById('settings-exiftool-version')!.textContent).toBe(version);
    expect(document.getElementById('settings-exiftool-path')!.textContent).toBe(path);
    for (const id of ['#settings-exiftool-warning', '#settings-exiftool-missing']) {
      expect(!!document.querySelector(id)).toBe(id === box);
    }
    const section = document.getElementById('settings-exiftool')!;
    expect(!!within(section).queryByRole('button', { name: 'Install' })).toBe(status === 'Not installed');
  });

  it('says it is looking for ExifTool while the back end looks, and what failed when it found none', async () => {
    let answer: (path: string) => void = () => {};
    let refuse: (why: string) => void = () => {};
    mock.on(
      'check_exiftool',
      () =>
        new Promise<string>((resolve, reject) => {
          answer = resolve;
          refuse = reject;
        }),
    );
    mock.on('get_exiftool_version', () => '13.10');
    await show();
    await openTab('Diagnostics');
    const section = document.getElementById('settings-exiftool')!;
    expect(document.getElementById('settings-exiftool-status')!.textContent).toBe('Looking for ExifTool…');
    expect(section.getAttribute('aria-busy')).toBe('true');
    expect(document.getElementById('settings-exiftool-looking')).not.toBeNull();
    expect(within(section).getByRole('button', { name: 'Refresh' })).toHaveProperty('disabled', true);
    // The rest of the screen goes on meanwhile.
    await openTab('General');
    await openTab('Diagnostics');
    expect(document.getElementById('settings-exiftool-status')!.textContent).toBe('Looking for ExifTool…');
    const why = 'error sending request for url (https://fastapi.metacpan.org/v1/release/Image-ExifTool): no answer came for 60 s';
    await act(async () => refuse(why));
    expect(document.getElementById('settings-exiftool-status')!.textContent).toBe('Not installed');
    expect(document.getElementById('settings-exiftool-looking')).toBeNull();
    expect(document.getElementById('settings-exiftool-error')!.textContent).toBe(`Looking for it failed: ${why}`);

    await click('Refresh', document.getElementById('settings-exiftool')!);
    expect(document.getElementById('settings-exiftool-status')!.textContent).toBe('Looking for ExifTool…');
    expect(document.getElementById('settings-exiftool-missing')).toBeNull();
    await act(async () => answer('/home/u/.local/share/com.kelvra.helper/bin/exiftool'));
    expect(document.getElementById('settings-exiftool-status')!.textContent).toBe('Available');
    expect(document.getElementById('settings-exiftool')!.getAttribute('aria-busy')).toBe('false');
  });

  it('reports a failed install', async () => {
    mock.on('check_exiftool', () => {
      throw 'no download_url';
    });
    mock.on('ensure_exiftool', () => {
      throw 'no download_url';
    });
    await show();
    await openTab('Diagnostics');
    await click('Install');
    expect(alertShown()).toEqual(['Error', 'Failed to install ExifTool: no download_url']);
  });

  it('switches debug logging on and off, as the back end reports it', async () => {
    let on = false;
    mock.on('is_debug_enabled', () => on);
    mock.on('enable_debug_logging', () => {
      on = true;
      return null;
    });
    mock.on('disable_debug_logging', () => {
      on = false;
      return null;
    });
    await show();
    await openTab('Diagnostics');
    const section = document.getElementById('settings-debug-mode')!;
    expect(section.textContent).toContain('Debug logging is disabled');
    await click('Enable', section);
    expect(mock.callsOf('enable_debug_logging')).toEqual([{}]);
    expect(section.textContent).toContain('Debug logging is enabled');
    expect(section.textContent).toContain('Detailed logs are being recorded');
    await click('Disable', section);
    expect(mock.callsOf('disable_debug_logging')).toEqual([{}]);
    expect(section.textContent).toContain('Debug logging is disabled');
    expect(section.textContent).toContain('No debug logs are being recorded');
    // A refused switch leaves what the back end says.
    mock.on('enable_debug_logging', () => {
      throw 'Failed to enable debug logging: Read-only file system (os error 30)';
    });
    await click('Enable', section);
    expect(section.textContent).toContain('Debug logging is disabled');
    expect(alertShown()).toBeNull();
  });

  it.each([
    [true, ['Success', 'Debug logs cleared successfully!']],
    [false, ['Error', 'Failed to clear debug logs.']],
  ])('shows the log, and clears it after asking (cleared: %s)', async (cleared, shown) => {
    let log = '[2026-03-10 12:00:00.000] [INFO] earlier\n';
    mock.on('get_debug_logs', () => log);
    mock.on('clear_debug_logs_with_message', ({ message }) => {
      if (!cleared) throw 'Failed to clear debug logs: Failed to remove kelvra-helper-20240101_000000.log: Operation not permitted (os error 1)';
      log = `[2026-03-10 12:00:01.000] [INFO] ${message}\n`;
      return null;
    });
    await show();
    await openTab('Diagnostics');
    const section = document.getElementById('settings-debug-logs')!;
    const area = section.querySelector('textarea')!;
    expect(area.value).toBe('');
    await click('Refresh', section);
    expect(area.value).toBe('[2026-03-10 12:00:00.000] [INFO] earlier\n');
    await click('Clear', section);
    expect(screen.getByText('Are you sure you want to clear all debug logs?')).toBeTruthy();
    await confirmDialog('Clear');
    expect(mock.callsOf('clear_debug_logs_with_message')).toEqual([{ message: 'Cleared by user from Settings' }]);
    expect(alertShown()).toEqual(shown);
    expect(area.value).toBe(
      cleared ? '[2026-03-10 12:00:01.000] [INFO] Cleared by user from Settings\n' : '[2026-03-10 12:00:00.000] [INFO] earlier\n',
    );
  });

  it('asks for a description before generating a report', async () => {
    await show();
    await openTab('Diagnostics');
    typeInto("Describe the issue you're experiencing...", '   ');
    await click('Generate Report');
    expect(alertShown()).toEqual(['Warning', 'Please enter a description of the issue']);
    expect(mock.callsOf('generate_debug_report')).toEqual([]);
    await closeAlert();
    const report = '/home/u/Kelvra/Logs/kelvra-debug-report-20260310_120000.txt';
    mock.on('generate_debug_report', () => report);
    typeInto("Describe the issue you're experiencing...", 'It broke');
    await click('Generate Report');
    expect(mock.callsOf('generate_debug_report')).toEqual([{ userDescription: 'It broke' }]);
    expect(alertShown()).toEqual(['Success', `Debug report generated successfully at: ${report}`]);
    expect((screen.getByPlaceholderText("Describe the issue you're experiencing...") as HTMLTextAreaElement).value).toBe('');
    await closeAlert();
    // A refused report keeps the description for another try.
    mock.on('generate_debug_report', () => {
      throw 'Failed to write debug report: No space left on device (os error 28)';
    });
    typeInto("Describe the issue you're experiencing...", 'Still broken');
    await click('Generate Report');
    expect(alertShown()).toEqual(['Error', 'Failed to generate debug report.']);
    expect((screen.getByPlaceholderText("Describe the issue you're experiencing...") as HTMLTextAreaElement).value).toBe(
      'Still broken',
    );
  });

  it('clears the preview cache and then offers no clear at 0 files', async () => {
    let files = 1;
    mock.on('get_preview_cache_info', () => ({ files, bytes: files * 2048, path: '/c/previews' }));
    mock.on('clear_preview_cache', () => {
      files = 0;
      return { files: 1, bytes: 2048, path: '/c/previews' };
    });
    await show();
    await openTab('Diagnostics');
    const section = document.getElementById('settings-preview-cache')!;
    expect(document.getElementById('settings-cache-size')!.textContent).toBe('2.0 KB');
    await click('Clear', section);
    expect(alertShown()).toEqual(['Success', 'Removed 1 preview (2.0 KB).']);
    expect(document.getElementById('settings-cache-files')!.textContent).toBe('0');
    expect((within(section).getByRole('button', { name: 'Clear' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows "…" when the cache figures cannot be read', async () => {
    mock.handlers.delete('get_preview_cache_info');
    await show();
    await openTab('Diagnostics');
    expect(document.getElementById('settings-cache-files')!.textContent).toBe('…');
    const section = document.getElementById('settings-preview-cache')!;
    expect((within(section).getByRole('button', { name: 'Clear' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('counts the configuration', async () => {
    await show();
    await openTab('Diagnostics');
    const text = document.getElementById('settings-config-status')!.textContent;
    expect(text).toContain('Film Types: 8 configured');
    expect(text).toContain('Film Formats: 6 configured');
    expect(text).toContain('Camera Frame Sizes: 6 default categories, 0 user custom categories');
  });
});

describe('Film and Camera Settings tabs', () => {
  it('warns about a blank label and sends nothing', async () => {
    await show();
    await openTab('Film Settings');
    typeInto('Label (e.g., Custom Type)', '   ');
    await click('Add');
    expect(alertShown()).toEqual(['Warning', 'Please enter a label']);
    await closeAlert();
    await openTab('Camera Settings');
    await click('Add Custom', document.querySelector('[data-format="35mm"]') as HTMLElement);
    expect(alertShown()).toEqual(['Warning', 'Please enter a label']);
    expect(mock.callsOf('save_custom_config')).toEqual([]);
  });

  it('adds the film type Custom Type: stored, listed, and the field emptied', async () => {
    await show();
    await openTab('Film Settings');
    typeInto('Label (e.g., Custom Type)', ' Custom Type ');
    await click('Add');
    expect(alertShown()).toBeNull();
    expect(JSON.parse(storedConfig).customFilmTypes).toEqual([{ value: 'Custom Type', label: 'Custom Type' }]);
    const tab = document.getElementById('settings-film-tab')!;
    expect(within(tab).getByText('Custom Type')).toBeTruthy();
    expect(within(tab).queryByText(/No custom film types added yet/)).toBeNull();
    expect((screen.getByPlaceholderText('Label (e.g., Custom Type)') as HTMLInputElement).value).toBe('');
  });

  it.each([
    ['Colour Negative (C-41)', () => {}],
    [
      'Custom Type',
      () =>
        mock.on('save_custom_config', () => {
          throw REFUSED_SAVE;
        }),
    ],
  ])('fails to add the film type %s and keeps the list and the field', async (label, setup) => {
    setup();
    await show();
    await openTab('Film Settings');
    typeInto('Label (e.g., Custom Type)', label);
    await click('Add');
    expect(alertShown()).toEqual(['Error', 'Failed to add film type. It may already exist.']);
    expect(
      screen.getByText('No custom film types added yet. Use the "Add" button above to create custom film types.'),
    ).toBeTruthy();
    expect((screen.getByPlaceholderText('Label (e.g., Custom Type)') as HTMLInputElement).value).toBe(label);
    expect(document.querySelectorAll('#settings-film-tab .settings-badge')).toHaveLength(8);
  });

  it('slugs a new film format from the text as typed and shares the add text between the subtabs', async () => {
    await show();
    await openTab('Film Settings');
    typeInto('Label (e.g., Custom Type)', ' Half Plate ');
    await click('Film Formats');
    expect((screen.getByPlaceholderText('Label (e.g., Custom Format)') as HTMLInputElement).value).toBe(' Half Plate ');
    expect(document.querySelectorAll('#settings-film-tab .settings-badge')).toHaveLength(6);
    await click('Add');
    const sent = JSON.parse(mock.callsOf('save_custom_config')[0].config as string);
    // The value keeps the white space at the ends (as "_"); the label is trimmed.
    expect(sent.customFilmFormats).toEqual([{ value: '_half_plate_', label: 'Half Plate', icon: 'film.svg' }]);
    expect(alertShown()).toBeNull();
    expect(within(document.getElementById('settings-film-tab')!).getByText('Half Plate')).toBeTruthy();
    expect((screen.getByPlaceholderText('Label (e.g., Custom Format)') as HTMLInputElement).value).toBe('');
  });

  it.each([
    ['6x17 Pano', '6x17_pano', true],
    [' 6x17 Pano ', '_6x17_pano_', true],
    ['6x17 Pano', '6x17_pano', false],
  ])('sends the frame size %j as %s (saved: %s)', async (typed, value, saved) => {
    if (!saved)
      mock.on('save_custom_config', () => {
        throw REFUSED_SAVE;
      });
    await show();
    await openTab('Camera Settings');
    const group = () => document.querySelector('[data-format="medium_format"]') as HTMLElement;
    expect(group().querySelectorAll('.settings-badge')).toHaveLength(7);
    fireEvent.change(within(group()).getByPlaceholderText('Label (e.g., XPAN)'), { target: { value: typed } });
    await click('Add Custom', group());
    const sent = JSON.parse(mock.callsOf('save_custom_config')[0].config as string);
    expect(sent.customFrameSizeConfig.userCustom).toEqual({ medium_format: [{ value, label: '6x17 Pano' }] });
    if (saved) {
      expect(alertShown()).toBeNull();
      expect(within(group()).getByText('6x17 Pano')).toBeTruthy();
      expect((within(group()).getByPlaceholderText('Label (e.g., XPAN)') as HTMLInputElement).value).toBe('');
    } else {
      // The list stays as it was and the field keeps its text.
      expect(alertShown()).toEqual(['Error', 'Failed to add camera frame size. It may already exist.']);
      expect(within(group()).queryByText('6x17 Pano')).toBeNull();
      expect((within(group()).getByPlaceholderText('Label (e.g., XPAN)') as HTMLInputElement).value).toBe(typed);
    }
  });

  it('keeps the subtab, the typed texts and the open editors when the user goes to another tab and back', async () => {
    const stored = {
      customFilmTypes: [],
      customFilmFormats: [{ value: 'half', label: 'Half', icon: 'film.svg' }],
      customFrameSizeConfig: { userCustom: { '35mm': [{ value: 'xpan', label: 'XPAN' }] }, lastModified: 'x' },
      lastModified: 'x',
    };
    mock.on('load_custom_config', () => JSON.stringify(stored));
    await show();
    await openTab('Film Settings');
    await click('Film Formats');
    typeInto('Label (e.g., Custom Format)', 'Half Pl');
    await click('Edit');
    fireEvent.change(screen.getByLabelText('Label'), { target: { value: 'Half frame' } });
    await openTab('Camera Settings');
    const group = () => document.querySelector('[data-format="aps"]') as HTMLElement;
    fireEvent.change(within(group()).getByPlaceholderText('Label (e.g., XPAN)'), { target: { value: 'Panor' } });
    await click('Edit', document.querySelector('[data-format="35mm"]') as HTMLElement);
    fireEvent.change(screen.getByLabelText('Value'), { target: { value: 'xpan2' } });

    await openTab('General');
    await openTab('Film Settings');
    expect(document.querySelector('.settings-subtab--active')!.textContent).toBe('Film Formats');
    expect((screen.getByPlaceholderText('Label (e.g., Custom Format)') as HTMLInputElement).value).toBe('Half Pl');
    expect((screen.getByLabelText('Label') as HTMLInputElement).value).toBe('Half frame');
    await openTab('Camera Settings');
    expect((within(group()).getByPlaceholderText('Label (e.g., XPAN)') as HTMLInputElement).value).toBe('Panor');
    expect((screen.getByLabelText('Value') as HTMLInputElement).value).toBe('xpan2');
    await click('Save');
    const sent = JSON.parse(mock.callsOf('save_custom_config')[0].config as string);
    expect(sent.customFrameSizeConfig.userCustom).toEqual({ '35mm': [{ value: 'xpan2', label: 'XPAN' }] });
  });

  it('edits a stored film type and closes the editor once saved', async () => {
    storedConfig = JSON.stringify({
      customFilmTypes: [{ value: 'Lith', label: 'Lith' }],
      customFilmFormats: [],
      customFrameSizeConfig: { userCustom: {}, lastModified: 'x' },
      lastModified: 'x',
    });
    await show();
    await openTab('Film Settings');
    await click('Edit');
    fireEvent.change(screen.getByLabelText('Label'), { target: { value: 'Lith film' } });
    await click('Save');
    expect(alertShown()).toBeNull();
    expect(JSON.parse(storedConfig).customFilmTypes).toEqual([{ value: 'Lith', label: 'Lith film' }]);
    expect(screen.queryByLabelText('Label')).toBeNull();
    expect(screen.getByText('Lith film')).toBeTruthy();
  });

  it('edits and removes stored entries, each refused save ending in its failure text', async () => {
    mock.on('save_custom_config', () => {
      throw REFUSED_SAVE;
    });
    const stored = {
      customFilmTypes: [{ value: 'Lith', label: 'Lith' }],
      customFilmFormats: [],
      customFrameSizeConfig: { userCustom: { '35mm': [{ value: 'xpan', label: 'XPAN' }] }, lastModified: 'x' },
      lastModified: 'x',
    };
    mock.on('load_custom_config', () => JSON.stringify(stored));
    await show();
    await openTab('Film Settings');
    await click('Edit');
    fireEvent.change(screen.getByLabelText('Label'), { target: { value: 'Lith film' } });
    await click('Save');
    expect(JSON.parse(mock.callsOf('save_custom_config')[0].config as string).customFilmTypes).toEqual([
      { value: 'Lith', label: 'Lith film' },
    ]);
    expect(alertShown()).toEqual(['Error', 'Failed to update film type. It may already exist.']);
    await closeAlert();
    expect(screen.getByLabelText('Label')).toBeTruthy();
    await click('Cancel');
    await click('Remove');
    expect(screen.getByText('Are you sure you want to remove this film type?')).toBeTruthy();
    await confirmDialog('Remove');
    expect(alertShown()).toEqual(['Error', 'Failed to remove film type.']);
    await closeAlert();
    await openTab('Camera Settings');
    const group = document.querySelector('[data-format="35mm"]') as HTMLElement;
    expect(within(group).getByText('XPAN')).toBeTruthy();
    await click('Remove', group);
    expect(screen.getByText('Are you sure you want to remove this frame size?')).toBeTruthy();
    await confirmDialog('Remove');
    expect(alertShown()).toEqual(['Error', 'Failed to remove camera frame size.']);
    // The failed removal shows nothing gone.
    expect(within(group).getByText('XPAN')).toBeTruthy();
  });
});

describe('Film and Camera Settings tabs when the configuration can be saved', () => {
  it.each([
    ['film-type', 'Film Settings', 'Are you sure you want to remove this film type?', 'Film type removed successfully!'],
    ['frame-size', 'Camera Settings', 'Are you sure you want to remove this frame size?', 'Camera frame size removed successfully!'],
  ])('removes a %s, reloads and says so', async (_kind, tab, question, done) => {
    let stored = {
      customFilmTypes: [{ value: 'Lith', label: 'Lith' }],
      customFilmFormats: [],
      customFrameSizeConfig: { userCustom: { '35mm': [{ value: 'xpan', label: 'XPAN' }] }, lastModified: 'x' },
      lastModified: 'x',
    };
    mock.on('load_custom_config', () => JSON.stringify(stored));
    mock.on('save_custom_config', ({ config }) => {
      stored = JSON.parse(config as string);
      return null;
    });
    await show();
    await openTab(tab);
    await click('Remove');
    expect(screen.getByText(question)).toBeTruthy();
    await confirmDialog('Remove');
    expect(alertShown()).toEqual(['Success', done]);
    expect(screen.queryByText(tab === 'Film Settings' ? 'Lith' : 'XPAN')).toBeNull();
  });
});

describe('Camera Settings after a failed save', () => {
  it('retries a failed removal as a removal, keeps the entry for an edit, and the next addition keeps it', async () => {
    let failing = true;
    storedConfig = JSON.stringify({
      customFilmTypes: [],
      customFilmFormats: [],
      customFrameSizeConfig: { userCustom: { '35mm': [{ value: 'xpan', label: 'XPAN' }] }, lastModified: 'x' },
      lastModified: 'x',
    });
    mock.on('save_custom_config', ({ config }) => {
      if (failing) throw REFUSED_SAVE;
      storedConfig = config as string;
      return null;
    });
    await show();
    await openTab('Camera Settings');
    const group = () => document.querySelector('[data-format="35mm"]') as HTMLElement;
    for (let i = 0; i < 2; i += 1) {
      await click('Remove', group());
      await confirmDialog('Remove');
      expect(alertShown()).toEqual(['Error', 'Failed to remove camera frame size.']);
      await closeAlert();
      expect(within(group()).getByText('XPAN')).toBeTruthy();
    }
    // An edit is tried on the entry as stored; its failure keeps the editor open.
    await click('Edit', group());
    fireEvent.change(within(group()).getByLabelText('Label'), { target: { value: 'Hasselblad XPan' } });
    await click('Save', group());
    expect(alertShown()).toEqual(['Error', 'Failed to update camera frame size. It may already exist.']);
    await closeAlert();
    expect(within(group()).getByLabelText('Label')).toBeTruthy();
    await click('Cancel', group());
    expect(mock.callsOf('save_custom_config')).toHaveLength(3);

    failing = false;
    fireEvent.change(within(group()).getByPlaceholderText('Label (e.g., XPAN)'), { target: { value: '6x17 Pano' } });
    await click('Add Custom', group());
    expect(alertShown()).toBeNull();
    expect(JSON.parse(storedConfig).customFrameSizeConfig.userCustom['35mm']).toEqual([
      { value: 'xpan', label: 'XPAN' },
      { value: '6x17_pano', label: '6x17 Pano' },
    ]);
    expect(within(group()).getByText('XPAN')).toBeTruthy();
    expect(within(group()).getByText('6x17 Pano')).toBeTruthy();
  });
});

describe('About tab', () => {
  it('shows the texts and links to the maker and the libraries', async () => {
    await show();
    await openTab('About');
    const tab = document.getElementById('settings-about-tab')!;
    expect(tab.textContent).toContain('About Kelvra');
    expect(tab.textContent).toContain('Version 0.1.0');
    expect(tab.textContent).toContain('Licensed under the GNU General Public License v3.');
    for (const f of ['Film stock management and presets', 'Cross-platform compatibility']) expect(tab.textContent).toContain(f);
    const links = [...tab.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href'), a.getAttribute('target')]);
    expect(links).toEqual([
      ['exiftool.org', 'https://exiftool.org', '_blank'],
      ['www.libraw.org', 'https://www.libraw.org', '_blank'],
      ['kelvra.app', 'https://kelvra.app', '_blank'],
      ['kelvra.app/documentation', 'https://kelvra.app/documentation', '_blank'],
      ['kelvra.app/support', 'https://kelvra.app/support', '_blank'],
    ]);
  });
});
