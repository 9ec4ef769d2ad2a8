// The frame shown enlarged, and its large preview once it has come.
import { useCallback, useEffect, useRef, useState } from 'react';
import { fetchLargePreview, LARGE_PREVIEW_PX } from '../../../lib/previews';

export function useEnlargedView(photos: readonly string[]) {
  const [index, setIndex] = useState<number | null>(null);
  // The key listener and late answers read it between renders.
  const shownRef = useRef<number | null>(null);
  const [large, setLarge] = useState<{ index: number; url: string } | null>(null);

  const show = useCallback((next: number | null) => {
    shownRef.current = next;
    setIndex(next);
  }, []);

  useEffect(() => {
    if (index === null) return;
    const at = index;
    fetchLargePreview(photos[at], LARGE_PREVIEW_PX).then((url) => {
      // A view that has moved on or closed drops the late answer.
      if (url && shownRef.current === at) setLarge({ index: at, url });
    });
  }, [index, photos]);

  /** The large preview of the frame shown, once fetched. */
  const largeUrl = index !== null && large && large.index === index ? large.url : undefined;
  return { index, shownRef, show, largeUrl };
}
