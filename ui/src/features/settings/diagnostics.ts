import { errorMessage } from '../../lib/errors';
import { formatBytes } from '../../lib/previews';

export interface ExiftoolState {
  path: string;
  version: string;
  status: string;
  /** Why the back end found none, when it found none. */
  error?: string;
}

/**
 * The ExifTool lines: the path the back end finds (it may install a copy
 * first), then the version, each failure with its own status.
 */
export async function exiftoolStatus(
  check: () => Promise<string>,
  version: () => Promise<string>,
): Promise<ExiftoolState> {
  let path: string;
  try {
    path = await check();
  } catch (error) {
    console.error('ExifTool check failed:', errorMessage(error));
    return { path: 'Not found', version: 'N/A', status: 'Not installed', error: errorMessage(error) };
  }
  try {
    return { path, version: await version(), status: 'Available' };
  } catch (error) {
    console.error('ExifTool version check failed:', errorMessage(error));
    return { path, version: 'Unknown', status: 'Error - Cannot get version' };
  }
}

export function removedPreviewsText(files: number, bytes: number): string {
  return `Removed ${files} preview${files === 1 ? '' : 's'} (${formatBytes(bytes)}).`;
}
