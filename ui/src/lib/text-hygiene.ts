// The web view's automatic corrections (spelling, capitals, completion)
// mangle preset names, serial numbers and e-mail addresses, so every field
// where the user types text has them switched off: the whole document at
// start, each element that gets focus, and each element added later.

const NON_TEXT_INPUT_TYPES = new Set([
  'checkbox',
  'radio',
  'range',
  'file',
  'submit',
  'button',
  'reset',
  'color',
  'hidden',
]);

const SETTINGS: [string, string][] = [
  ['autocorrect', 'off'],
  ['autocapitalize', 'off'],
  ['autocomplete', 'off'],
  ['spellcheck', 'false'],
];

export function isTextEditable(el: Element): boolean {
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) {
    const type = (el.getAttribute('type') || 'text').toLowerCase();
    return !NON_TEXT_INPUT_TYPES.has(type);
  }
  if (el instanceof HTMLElement) {
    if (el.isContentEditable) return true;
    // jsdom and detached nodes don't compute isContentEditable.
    const attr = el.getAttribute('contenteditable');
    return attr !== null && attr.toLowerCase() !== 'false';
  }
  return false;
}

function applyTo(el: Element): void {
  if (!isTextEditable(el)) return;
  for (const [name, value] of SETTINGS) {
    if (el.getAttribute(name) !== value) el.setAttribute(name, value);
  }
}

function applyToTree(root: Element): void {
  applyTo(root);
  root.querySelectorAll('input, textarea, [contenteditable]').forEach(applyTo);
}

let installed = false;

/** Sets the hygiene up for the document; later calls do nothing. */
export function installTextFieldHygiene(doc: Document = document): void {
  if (installed) return;
  installed = true;

  applyToTree(doc.documentElement);

  doc.addEventListener(
    'focusin',
    (event) => {
      if (event.target instanceof Element) applyTo(event.target);
    },
    true,
  );

  const observer = new MutationObserver((records) => {
    for (const record of records) {
      record.addedNodes.forEach((node) => {
        if (node instanceof Element) applyToTree(node);
      });
    }
  });
  observer.observe(doc.documentElement, { childList: true, subtree: true });
}
