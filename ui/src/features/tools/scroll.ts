// The Tools screen scrolls inside its content pane ("tools-content"), not
// the window: the window itself never has anything to scroll.

/** Brings the top of the Tools screen's content, where the form is, into view. */
export function scrollToolsToTop(): void {
  document.getElementById('tools-content')?.scrollTo({ top: 0, behavior: 'smooth' });
}
