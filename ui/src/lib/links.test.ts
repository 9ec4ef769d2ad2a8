import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockBridge, removeMockBridge, type MockBridge } from '../test/mock-bridge';
import { installExternalLinks } from './links';

let mock: MockBridge;
beforeEach(() => {
  mock = installMockBridge();
  mock.on('plugin:opener|open_url', () => null);
  installExternalLinks(document);
});
afterEach(() => {
  removeMockBridge();
  document.body.innerHTML = '';
});

function click(html: string, init: MouseEventInit = {}) {
  document.body.innerHTML = html;
  const el = document.body.querySelector('[data-hit]') ?? document.body.firstElementChild!;
  const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
  el.dispatchEvent(event);
  return event;
}

describe('external links', () => {
  it.each([
    ['<a href="https://kelvra.invalid/help" target="_blank"><span data-hit>Help</span></a>', {}, 'https://kelvra.invalid/help'],
    ['<a href="mailto:support@kelvra.invalid" target="_blank">Mail</a>', {}, 'mailto:support@kelvra.invalid'],
    ['<a href="tel:+100" target="_blank">Call</a>', {}, 'tel:+100'],
    ['<a href="http://kelvra.invalid/">x</a>', { ctrlKey: true }, 'http://kelvra.invalid/'],
    ['<a href="https://kelvra.invalid/">x</a>', { shiftKey: true }, 'https://kelvra.invalid/'],
  ])('%s goes to the opener', (html, init, url) => {
    const event = click(html, init);
    expect(event.defaultPrevented).toBe(true);
    expect(mock.callsOf('plugin:opener|open_url')).toEqual([{ url }]);
  });

  it.each([
    ['<a href="https://kelvra.invalid/">plain click</a>', {}],
    ['<a href="file:///etc/passwd" target="_blank">file</a>', {}],
    ['<a href="javascript:void(0)" target="_blank">script</a>', {}],
    ['<button target="_blank">no link</button>', {}],
  ])('%s is left alone', (html, init) => {
    const event = click(html, init);
    expect(mock.callsOf('plugin:opener|open_url')).toEqual([]);
    if (!html.includes('file:') && !html.includes('javascript:')) expect(event.defaultPrevented).toBe(false);
  });

  it('logs a refused opener call instead of throwing', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    mock.on('plugin:opener|open_url', () => {
      throw 'Command plugin:opener|open_url not allowed by ACL';
    });
    click('<a href="https://kelvra.invalid/" target="_blank">x</a>');
    await vi.waitFor(() => expect(consoleError).toHaveBeenCalled(), { timeout: 30_000 });
  });
});
