// The review's links to the page-wide preview, catalogue and usage helpers.
import type { CameraData, FilmData, ReviewLensData } from '../../types/wizard';
import type { FilmType } from './metadata';

/** Loads the batch's thumbnails; `onThumbnail` gets each one that has an image URL. */
export async function loadThumbnails(
  _photos: readonly string[],
  _onThumbnail: (path: string, url: string) => void,
): Promise<void> {}

/** The film types of the current configuration. */
export async function loadFilmTypes(): Promise<FilmType[]> {
  return [];
}

/** Counts the presets the batch used. */
export async function recordUsage(_camera: CameraData, _film: FilmData, _lens: ReviewLensData): Promise<void> {}
