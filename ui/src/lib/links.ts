// Links meant for the outside world (target "_blank", or clicked with Ctrl
// or Shift) go to the system's handler through the opener; the window itself
// never navigates away from the page.
import { openUrl } from './commands';

const OPENER_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

export function externalLinkTarget(event: MouseEvent): string | null {
  if (event.defaultPrevented || event.button !== 0) return null;
  const anchor = (event.target as Element | null)?.closest?.('a[href]') as HTMLAnchorElement | null;
  if (!anchor) return null;
  if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return null;
  let url: URL;
  try {
    url = new URL(anchor.href);
  } catch {
    return null;
  }
  return OPENER_SCHEMES.has(url.protocol) ? anchor.href : null;
}

let installed = false;

export function installExternalLinks(doc: Document = document): void {
  if (installed) return;
  installed = true;
  doc.addEventListener('click', (event) => {
    const href = externalLinkTarget(event);
    if (!href) return;
    event.preventDefault();
    openUrl(href).catch((error) => console.error('Failed to open link:', error));
  });
}
