// The page must look right offline: nothing in the stylesheet or the
// document may reach for the network.
import { describe, expect, it } from 'vitest';
import css from './index.css?raw';
import html from '../../index.html?raw';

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
});
