// The frame selector's opening and closing: the log lines that frame its
// life and the page-wide rule its scrolling boxes rely on.
import { useEffect } from 'react';
import type { LensAssignments } from '../../types/wizard';
import { assignedCount } from './assignments';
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

export function useScreenOpen(photoCount: number, lensCount: number, assignments: LensAssignments) {
  useEffect(() => {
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
