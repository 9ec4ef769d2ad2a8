import { describe, expect, it } from 'vitest';
import { failureLine } from './failure-line';

// ExifTool's text for a JPEG that is not one, as the back end hands it on:
// the line that says what is wrong, then the warnings about tags the file
// can't hold.
const WARNINGS =
  "Warning: Sorry, EXIF:LensManufacturer doesn't exist or isn't writable\n" +
  'Warning: Sorry, LightValue is not writable\n' +
  "Warning: Sorry, EXIF:SubSecCreateDate doesn't exist or isn't writable\n" +
  "Warning: Sorry, EXIF:SubSecDateTimeOriginal doesn't exist or isn't writable\n";

describe('the one line of a failed write', () => {
  it.each([
    [
      'a file that is no JPEG',
      '/roll/broken.jpg',
      `ExifTool error for /roll/broken.jpg: Error: Not a valid JPG (looks more like a TXT) - /roll/broken.jpg\n${WARNINGS}`,
      'Error: Not a valid JPG (looks more like a TXT)',
    ],
    [
      'a missing file',
      '/roll/gone.jpg',
      `ExifTool error for /roll/gone.jpg: Error: File not found - /roll/gone.jpg\n${WARNINGS}`,
      'Error: File not found',
    ],
    [
      'a photo named through a link (the back end names the resolved path)',
      '/links/frame.tif',
      `ExifTool error for /real/roll/frame.tif: Error: Not a valid TIFF - /real/roll/frame.tif\n${WARNINGS}`,
      'Error: Not a valid TIFF',
    ],
    [
      'a path that holds ": "',
      '/roll: best/a.jpg',
      `ExifTool error for /roll: best/a.jpg: ${WARNINGS}Error: Not a valid JPG (looks more like a PNG) - /roll: best/a.jpg`,
      'Error: Not a valid JPG (looks more like a PNG)',
    ],
    [
      'an error after the warnings (the order of ExifTool itself)',
      '/roll/old.jpg',
      `ExifTool error for /roll/old.jpg: ${WARNINGS}Error: Not a valid JPG (looks more like a TXT) - /roll/old.jpg\n`,
      'Error: Not a valid JPG (looks more like a TXT)',
    ],
    [
      'an error that names another file keeps it',
      '/roll/a.jpg',
      'ExifTool error for /roll/a.jpg: Error: Temporary file already exists: /roll/other.jpg_exiftool_tmp',
      'Error: Temporary file already exists: /roll/other.jpg_exiftool_tmp',
    ],
    [
      'a run stopped at its time limit',
      '/roll/huge.tif',
      'ExifTool error for /roll/huge.tif: ExifTool did not finish within 600 s and was stopped',
      'ExifTool did not finish within 600 s and was stopped',
    ],
    [
      'a read-only photo',
      '/roll/kept.jpg',
      'Failed to execute exiftool for /roll/kept.jpg: kept.jpg is read-only',
      'kept.jpg is read-only',
    ],
    [
      'only warnings: the first one',
      '/roll/a.x3f',
      'ExifTool error for /roll/a.x3f: Warning: Can\'t yet write SD9 or SD10 X3F images - /roll/a.x3f\nWarning: other',
      "Warning: Can't yet write SD9 or SD10 X3F images",
    ],
    ['a text of its own', '/roll/a.jpg', 'ExifTool not found: no resource dir', 'ExifTool not found: no resource dir'],
    ['the first line of several that are not ExifTool\'s', '/roll/a.jpg', 'Network gone\n', 'Network gone'],
    ['no text', '/roll/a.jpg', null, 'Unknown error'],
  ])('%s', (_what, path, text, line) => {
    expect(failureLine(text, path)).toBe(line);
  });
});
