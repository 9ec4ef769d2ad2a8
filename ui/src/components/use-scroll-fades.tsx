import { useCallback, useEffect, useState, type RefObject } from 'react';

/**
 * Whether an element has more to scroll before its start and past its end,
 * measured again on scrolling (call `measure` from the element's scroll
 * handler), when `deps` change (the content), and when the element or the
 * window is resized (a list widened over the form).
 */
export function useScrollFades(ref: RefObject<HTMLElement | null>, axis: 'vertical' | 'horizontal', deps: unknown[]) {
  const [fades, setFades] = useState({ start: false, end: false });
  const measure = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    const pos = axis === 'vertical' ? el.scrollTop : el.scrollLeft;
    const view = axis === 'vertical' ? el.clientHeight : el.clientWidth;
    const full = axis === 'vertical' ? el.scrollHeight : el.scrollWidth;
    const start = pos > 0;
    const end = pos + view < full - 1;
    setFades((old) => (old.start === start && old.end === end ? old : { start, end }));
  }, [ref, axis]);
  useEffect(() => {
    measure();
    window.addEventListener('resize', measure);
    const el = ref.current;
    const resized = el && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    if (el) resized?.observe(el);
    return () => {
      window.removeEventListener('resize', measure);
      resized?.disconnect();
    };
  }, [measure, ...deps]);
  return { ...fades, measure };
}

/** The fade over one end of a scrolling list, shown while more lies beyond it. */
export function ListFade({ edge, visible }: { edge: 'top' | 'bottom'; visible: boolean }) {
  return <div className={`list-fade list-fade--${edge}${visible ? ' is-visible' : ''}`} aria-hidden="true" />;
}
