import { describe, expect, it } from 'vitest';
import { installTextFieldHygiene, isTextEditable } from './text-hygiene';

function attrs(el: Element) {
  return ['autocorrect', 'autocapitalize', 'autocomplete', 'spellcheck'].map((a) => el.getAttribute(a));
}
const OFF = ['off', 'off', 'off', 'false'];
const UNTOUCHED = [null, null, null, null];

describe('text-field hygiene', () => {
  it.each([
    ['<input>', true],
    ['<input type="text">', true],
    ['<input type="email">', true],
    ['<input type="password">', true],
    ['<input type="search">', true],
    ['<input type="number">', true],
    ['<textarea></textarea>', true],
    ['<div contenteditable="true"></div>', true],
    ['<div contenteditable=""></div>', true],
    ['<div contenteditable="false"></div>', false],
    ['<input type="checkbox">', false],
    ['<input type="radio">', false],
    ['<input type="range">', false],
    ['<input type="file">', false],
    ['<input type="submit">', false],
    ['<input type="button">', false],
    ['<input type="reset">', false],
    ['<input type="color">', false],
    ['<input type="hidden">', false],
    ['<select></select>', false],
  ])('%s editable: %s', (html, editable) => {
    const host = document.createElement('div');
    host.innerHTML = html;
    expect(isTextEditable(host.firstElementChild!)).toBe(editable);
  });

  it('covers the document at boot, elements added later, and focused elements', async () => {
    document.body.innerHTML = '<input id="early" type="email"><input id="box" type="checkbox">';
    installTextFieldHygiene(document);
    expect(attrs(document.getElementById('early')!)).toEqual(OFF);
    expect(attrs(document.getElementById('box')!)).toEqual(UNTOUCHED);

    const wrapper = document.createElement('section');
    wrapper.innerHTML = '<div><textarea id="late"></textarea><input id="pw" type="password"></div>';
    document.body.appendChild(wrapper);
    await Promise.resolve(); // mutation records are delivered as a microtask
    expect(attrs(document.getElementById('late')!)).toEqual(OFF);
    expect(attrs(document.getElementById('pw')!)).toEqual(OFF);

    // An attribute changed after insertion is put back when the field gets focus.
    const late = document.getElementById('late') as HTMLTextAreaElement;
    late.setAttribute('spellcheck', 'true');
    late.focus();
    expect(late.getAttribute('spellcheck')).toBe('false');

    // A second install adds no second set of listeners and changes nothing.
    installTextFieldHygiene(document);
    expect(attrs(document.getElementById('box')!)).toEqual(UNTOUCHED);
  });
});
