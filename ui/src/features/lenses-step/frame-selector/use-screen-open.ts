// The frame selector's opening and closing: the log lines that frame its
// life and the page-wide rule its scrolling boxes rely on.
import { useLayoutEffect } from 'react';
import type { LensAssignments } from '../../../types/wizard';
import { assignedCount } from '../assignments';
import { filmstripLog as log } from './filmstrip-log';

const HIDE_SCROLLBAR_RULE = '.hide-scrollbar::-webkit-scrollbar{display:none}.hide-scrollbar{scrollbar-width:none}';

/** Adds a page-wide rule through a constructed style sheet; returns its removal. */
function addPageRule(rule: string): () => void {
  if (typeof CSSStyleSheet === 'undefined' || !('replaceSync' in CSSStyleSheet.prototype) || !('adoptedStyleSheets' in document)) {
    return () => {};
  }
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(rule);
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  return () => {
    document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== sheet);
  };
}

/**
 * Call first in the screen: a layout effect, so the opening line comes
 * before those of the first measurements, which are layout effects too.
 */
export function useScreenOpen(photoCount: number, lensCount: number, assignments: LensAssignments) {
  useLayoutEffect(() => {
    log(`Mounted with ${photoCount} photos, ${lensCount} lenses, ${assignedCount(assignments)} assignments.`);
    // A constructed sheet: the page's policy refuses inline <style> text.
    const removeRule = addPageRule(HIDE_SCROLLBAR_RULE);
    return () => {
      removeRule();
      log('Unmounted.');
    };
    // Logged once for the values the screen opened with.
  }, []);
}
