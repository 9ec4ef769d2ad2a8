// Whether the web view can show an image: a photo's own file stands in for a
// preview the back end could not make, and a file that is no image to the
// web view (a text file named ".jpg", a photo gone from its folder) would
// show as a broken image.

/** Resolves true once `url` has loaded as an image with a size, false when it fails to. */
export function imageLoads(url: string): Promise<boolean> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0 && img.naturalHeight > 0);
    img.onerror = () => resolve(false);
    img.src = url;
  });
}
