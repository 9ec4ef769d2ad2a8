// The width the film strips are laid out for: the right pane's, measured
// before the first paint and kept current.
import { useLayoutEffect, useState, type RefObject } from 'react';
import { filmstripLog as log } from './filmstrip-log';

const FALLBACK_WIDTH = 1200;

/** The width of `pane` (else of `grid`), rounded down; null until measured. */
export function usePaneWidth(pane: RefObject<HTMLElement | null>, grid: RefObject<HTMLElement | null>): number | null {
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    let observer: ResizeObserver | null = null;
    let retry: ReturnType<typeof setTimeout> | null = null;
    const attach = (again: boolean) => {
      const target = pane.current ?? grid.current;
      if (!target) {
        if (again) {
          log('Container measurement failed. Using fallback width 1200.');
          setWidth(FALLBACK_WIDTH);
          retry = setTimeout(() => attach(false), 100);
        }
        return;
      }
      if (!pane.current) log('Container measurement fallback: using filmstripRef.');
      const w = Math.floor(target.getBoundingClientRect().width);
      log(`Container width measured: ${w}.`);
      setWidth(w);
      if (typeof ResizeObserver !== 'undefined') {
        observer = new ResizeObserver((entries) => {
          const next = Math.floor(entries[0].contentRect.width);
          setWidth((old) => {
            if (old !== next) log(`Container width changed: ${next}.`);
            return next;
          });
        });
        observer.observe(target);
      }
    };
    attach(true);
    return () => {
      observer?.disconnect();
      if (retry) clearTimeout(retry);
    };
    // The screen's panes stand for its whole life.
  }, []);
  return width;
}
