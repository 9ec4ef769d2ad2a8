// The page must look right offline: nothing in the stylesheet or the
// document may reach for the network.
import { describe, expect, it } from 'vitest';
import index from './index.css?raw';
import html from '../../index.html?raw';

// The sheet as the build puts it together: each of the page's own sheets
// that index.css imports, in its place.
const sheets = import.meta.glob<string>('/src/**/*.css', { query: '?raw', import: 'default', eager: true });
function expand(source: string, from: string): string {
  return source.replace(/^@import '(\.[^']+)';$/gm, (_, path: string) => {
    const key = new URL(path, `file://${from}`).pathname;
    const sheet = sheets[key];
    if (sheet === undefined) throw new Error(`no sheet ${key}`);
    return expand(sheet, key);
  });
}
const css = expand(index, '/src/styles/index.css');

describe('stylesheet and document', () => {
  it('load no remote resources', () => {
    expect(css).not.toMatch(/https?:\/\//);
    expect(html).not.toMatch(/https?:\/\//);
  });

  it('bundle Lato in the four weights the page uses', () => {
    for (const weight of [300, 400, 700, 900]) expect(css).toContain(`@import '@fontsource/lato/${weight}.css';`);
  });

  it('keep a disabled button still under the pointer', () => {
    expect(css).toMatch(/button:not\(:disabled\):hover\s*\{[^}]*translateY\(-1px\)/);
    expect(css).not.toMatch(/button:hover\s*\{/);
  });

  it('declare the page document as the shell loads it', () => {
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toContain('<title>Kelvra Helper</title>');
    expect(html).toContain('<div id="root"></div>');
  });

  it('declare the theme properties with their values', () => {
    const root = css.match(/:root\s*\{([^}]*)\}/)![1];
    const declared = Object.fromEntries(
      [...root.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map(([, name, value]) => [name, value.replace(/\s+/g, '')]),
    );
    const theme: Record<string, string> = {
      '--color-primary': '#7d7ac9',
      '--color-primary-hover': '#6c5ce7',
      '--color-primary-light': '#8b7fd1',
      '--color-bg-primary': '#1a1a1a',
      '--color-bg-secondary': '#2a2a2a',
      '--color-bg-tertiary': '#2c2c2c',
      '--color-bg-dark': '#0a0a0a',
      '--color-bg-overlay': '#333',
      '--color-border-primary': '#444',
      '--color-border-secondary': '#666',
      '--color-border-light': '#777',
      '--color-text-primary': '#ffffff',
      '--color-text-secondary': '#bbbbbb',
      '--color-text-tertiary': '#999999',
      '--color-text-quaternary': '#888',
      '--color-text-muted': '#7f8c8d',
      '--color-success': '#4ade80',
      '--color-success-bg': '#1a3a1a',
      '--color-error': '#e74c3c',
      '--color-error-hover': '#c0392b',
      '--color-error-bg': '#ff000020',
      '--color-warning': '#fbba4a',
      '--color-warning-text': '#2c3e50',
      '--color-progress-active': '#fbba4a',
      '--color-progress-inactive': '#95a5a6',
      '--color-hover-bg': 'rgba(255,255,255,0.15)',
      '--color-hover-border': 'rgba(255,255,255,0.3)',
      '--color-success-hover-bg': '#00ff0020',
      '--color-error-hover-bg': '#ff6b6b',
      '--gradient-brand': 'linear-gradient(135deg,#ed8b350%,#440058100%)',
    };
    expect(declared).toEqual(theme);
  });

  it.each([
    ['.modal-alert-info .modal-title', /color:\s*var\(--color-text-primary\)/],
    ['.modal-alert-error .modal-title', /color:\s*var\(--color-error\)/],
    ['.modal-alert-success .modal-title', /color:\s*var\(--color-success\)/],
    ['.modal-alert-warning .modal-title', /color:\s*var\(--color-warning\)/],
    ['.modal-overlay', /z-index:\s*1000/],
    ['.modal-overlay', /background:\s*#000000b3/],
    // The camera manager's delete question veils the window darker: black at 80 %.
    ['.modal-overlay.camera-delete-overlay', /background:\s*#000000cc/],
    // The restore outcome's "Success" keeps a green of its own beside the theme's.
    ['.settings-restore-outcome.modal-alert-success .modal-title', /color:\s*#4caf50/],
    ['.modal-message', /white-space:\s*pre-wrap/],
    ['.modal-confirm .modal-actions', /justify-content:\s*space-between/],
  ])('style %s', (selector, rule) => {
    const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    const body = css.match(new RegExp(`(^|\\n)${escaped}\\s*\\{([^}]*)\\}`))![2];
    expect(body).toMatch(rule);
  });

  it('stack the filter chip groups one per row at 900 pixels or less', () => {
    const narrow = css.match(/@media \(max-width: 900px\)\s*\{([\s\S]*?)\n\}/)![1];
    expect(narrow).toMatch(/\.filter-groups-row\s*\{[^}]*flex-wrap:\s*wrap/);
    expect(narrow).toMatch(/\.filter-group[^{]*\{[^}]*flex:\s*1 1 100%/);
  });

  // Each of these classes keeps its values in one rule, so that no later
  // rule of the same weight restyles it unseen.
  it.each(['.sort-dropdown', '.search-input', '.search-icon', '.icon-action-button', '.empty-state', '.sort-search-container',
    '.content-header--actions', '.action-buttons-popup', '.signin-footer', '.preset-marks__star--recent',
    '.update-banner__btn--primary'])('define %s in one rule', (selector) => {
    const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    expect(css.match(new RegExp(`(^|\\n)${escaped}\\s*\\{`, 'g'))).toHaveLength(1);
  });

  it('let the danger action outrank the action button\'s own hover', () => {
    expect(css).toMatch(/\n\.action-button\.danger:not\(:disabled\):hover\s*\{[^}]*var\(--color-error-hover\)/);
  });

  // Each modifier's own values, and that it outranks its block's rules
  // (which its sheet puts below it).
  it.each([
    ['.preset-section-header.preset-section-header--compact', { 'margin-top': '4px', 'font-size': '10px' }],
    ['.preset-marks__pin.preset-marks__pin--active', { opacity: '1', color: '#1c1c26', background: '#b3b0ea', 'border-color': '#7d7ac9' }],
    ['.preset-marks__pin.preset-marks__pin--active:hover', { background: '#c9c7f2' }],
    ['.update-banner__btn.update-banner__btn--ghost', { background: '#ffffff14', color: '#ffffff', 'border-color': '#ffffff38' }],
    ['.update-banner__btn.update-banner__btn--ghost:hover', { background: '#ffffff29' }],
    ['.update-banner__btn.update-banner__btn--muted', { color: '#ffffffbf' }],
    ['.signin-btn.signin-btn--primary', { background: 'var(--color-warning)', color: '#1c1c26' }],
    ['.signin-btn.signin-btn--primary:not(:disabled):hover', { background: '#ffc96a' }],
    ['.signin-btn.signin-btn--block', { width: '100%', padding: '14px', 'font-size': '15px', 'margin-top': '4px' }],
    ['.preview-progress', { transition: 'opacity 0.4s ease, transform 0.4s ease' }],
  ])('modifier %s', (selector, values) => {
    const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    const body = css.match(new RegExp(`(^|\\n)${escaped}\\s*\\{([^}]*)\\}`))![2];
    const declared = Object.fromEntries([...body.matchAll(/([\w-]+)\s*:\s*([^;]+);/g)].map(([, k, v]) => [k, v.trim()]));
    expect(declared).toMatchObject(values);
  });
});
