// Whether the web view can show an image: a photo's own file stands in for a
// preview the back end could not make, and a file that is no image to the
// web view (a text file named ".jpg", a photo gone from its folder) would
// show as a broken image.
//
// A few tries run at a time, the rest wait their turn in order: a roll of
// thousands of photos without previews must not have the web view load all
// of them at once, each load a request to the shell and an answer the page
// handles as a task of its own, ahead of everything the user does.

/** How many images are tried at once. */
export const PROBES_AT_ONCE = 6;

// Waiting tries from `head` on (a roll's worth: no shifting of the array).
let queue: (() => void)[] = [];
let head = 0;
let running = 0;

function next() {
  while (running < PROBES_AT_ONCE && head < queue.length) {
    running += 1;
    const start = queue[head];
    head += 1;
    if (head === queue.length) {
      queue = [];
      head = 0;
    }
    start();
  }
}

function tryLoad(url: string): Promise<boolean> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0 && img.naturalHeight > 0);
    img.onerror = () => resolve(false);
    img.src = url;
  });
}

/** Resolves true once `url` has loaded as an image with a size, false when it fails to. */
export function imageLoads(url: string): Promise<boolean> {
  return new Promise((resolve) => {
    queue.push(() => {
      void tryLoad(url).then((loads) => {
        running -= 1;
        resolve(loads);
        next();
      });
    });
    next();
  });
}
