// The sizes of thumbnails that no drawn frame has shown yet: each is loaded as
// an image of its own, read for its natural size and let go. A few at a time,
// so that the frames in view (which load their thumbnails themselves) are not
// queued behind a thousand others; the image is never drawn, so it is never
// decoded either.

export interface ProbeSize {
  w: number;
  h: number;
}

export const PROBES_AT_ONCE = 4;

export interface SizeProbe {
  /** Queues `url` unless it was queued before. */
  add(url: string): void;
  /** Drops the queue and lets go of the images in flight; no size is reported after. */
  stop(): void;
}

export function sizeProbe(onSize: (url: string, size: ProbeSize) => void, atOnce: number = PROBES_AT_ONCE): SizeProbe {
  const seen = new Set<string>();
  const queue: string[] = [];
  const flying = new Set<HTMLImageElement>();
  let stopped = false;

  const release = (img: HTMLImageElement) => {
    img.onload = null;
    img.onerror = null;
    flying.delete(img);
    img.removeAttribute('src');
  };
  const next = () => {
    while (!stopped && flying.size < atOnce && queue.length > 0) {
      const url = queue.shift()!;
      const img = new Image();
      flying.add(img);
      img.onload = () => {
        if (stopped) return;
        const size = { w: img.naturalWidth, h: img.naturalHeight };
        release(img);
        if (size.w > 0 && size.h > 0) onSize(url, size);
        next();
      };
      img.onerror = () => {
        release(img);
        next();
      };
      img.src = url;
    }
  };
  return {
    add(url) {
      if (stopped || seen.has(url)) return;
      seen.add(url);
      queue.push(url);
      next();
    },
    stop() {
      stopped = true;
      queue.length = 0;
      for (const img of [...flying]) release(img);
    },
  };
}
