import { useCallback, useEffect, useState, type RefObject } from 'react';

/** Whether an element has more to scroll before its start and past its end. */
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
    return () => window.removeEventListener('resize', measure);
  }, [measure, ...deps]);
  return { ...fades, measure };
}
