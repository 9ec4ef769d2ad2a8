import { describe, expect, it } from 'vitest';
import metadataSource from '../../../src/commands/metadata.cpp?raw';
import { PROPRIETARY_RAW_EXTENSIONS, proprietaryRawPaths, rawAlertText } from './raw-files';

// The back end's own list of raw extensions, as its source declares it.
function backEndRawExtensions(): string[] {
  const found = /kRawExtensions\s*=\s*\{([^}]*)\}/.exec(metadataSource);
  if (!found) throw new Error('kRawExtensions not found in src/commands/metadata.cpp');
  return [...found[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]);
}

describe('raw check', () => {
  it('knows the 38 proprietary extensions and not DNG', () => {
    expect(PROPRIETARY_RAW_EXTENSIONS.size).toBe(38);
    expect(PROPRIETARY_RAW_EXTENSIONS.has('dng')).toBe(false);
  });

  it("is the back end's list of raw extensions less DNG, in its order", () => {
    const backEnd = backEndRawExtensions();
    expect(backEnd).toHaveLength(39);
    expect([...PROPRIETARY_RAW_EXTENSIONS]).toEqual(backEnd.filter((e) => e !== 'dng'));
  });

  it.each([
    [['/a/IMG_1.CR2', '/a/IMG_2.dng'], ['/a/IMG_1.CR2']],
    [['/a/b.NeF', '/a/c.jpg', '/a/d.tif'], ['/a/b.NeF']],
    [['/a/noext', '/a/x.raw.dng', '/a/dir.cr2/photo.jpg'], []],
    [['C:\\scans\\roll.3FR'], ['C:\\scans\\roll.3FR']],
    [['/a/CRW_0001.CRW', '/a/PICT0002.MRW', '/a/c.mrw.jpg'], ['/a/CRW_0001.CRW', '/a/PICT0002.MRW']],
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
