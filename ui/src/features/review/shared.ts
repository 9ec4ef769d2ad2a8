// The review's links to the page-wide preview, catalogue and usage helpers.
import { getCurrentConfig } from '../../lib/presets/custom-config';
import { recordBatchUsage } from '../../lib/presets/usage';
import { loadPreviews, THUMBNAIL_PX } from '../../lib/previews';
import type { CameraData, FilmData, ReviewLensData } from '../../types/wizard';
import type { FilmType } from './metadata';

/** Loads the batch's thumbnails; `onThumbnail` gets each one that has an image URL. */
export async function loadThumbnails(
  photos: readonly string[],
  onThumbnail: (path: string, url: string) => void,
): Promise<void> {
  await loadPreviews([...photos], THUMBNAIL_PX, (path, entry) => {
    if (entry.url) onThumbnail(path, entry.url);
  });
}

/** The film types of the current configuration. */
export async function loadFilmTypes(): Promise<FilmType[]> {
  return [...(await getCurrentConfig()).filmTypes];
}

/** Counts the presets the batch used; never rejects. */
export function recordUsage(camera: CameraData, film: FilmData, lens: ReviewLensData): Promise<void> {
  return recordBatchUsage(camera, film, lens);
}
