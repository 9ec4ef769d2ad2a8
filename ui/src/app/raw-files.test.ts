import { describe, expect, it } from 'vitest';
import { PROPRIETARY_RAW_EXTENSIONS, proprietaryRawPaths, rawAlertText } from './raw-files';

describe('raw check', () => {
  it('knows the 36 proprietary extensions and not DNG', () => {
    expect(PROPRIETARY_RAW_EXTENSIONS.size).toBe(36);
    expect(PROPRIETARY_RAW_EXTENSIONS.has('dng')).toBe(false);
  });

  it.each([
    [['/a/IMG_1.CR2', '/a/IMG_2.dng'], ['/a/IMG_1.CR2']],
    [['/a/b.NeF', '/a/c.jpg', '/a/d.tif'], ['/a/b.NeF']],
    [['/a/noext', '/a/x.raw.dng', '/a/dir.cr2/photo.jpg'], []],
    [['C:\\scans\\roll.3FR'], ['C:\\scans\\roll.3FR']],
  ])('%j → %j', (paths, raws) => {
    expect(proprietaryRawPaths(paths)).toEqual(raws);
  });

  it('builds the alert text with the bare file names', () => {
    expect(rawAlertText(['/Volumes/Scans/IMG_0001.CR2', 'C:\\x\\B.nef'])).toBe(
      '⚠️ Proprietary RAW files detected!\n\n' +
        'The following files need to be converted to DNG format before processing:\n\n' +
        'IMG_0001.CR2, B.nef\n\n' +
        'Please use Lightroom\'s "Convert Photos to DNG" feature first, then run Kelvra again.\n\n' +
        "This ensures the converted files are properly integrated into Lightroom's catalog.",
    );
  });
});
