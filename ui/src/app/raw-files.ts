// Proprietary camera-raw files can't be written in place; the plug-in must
// convert them to DNG first. DNG itself is fine. The list is the back end's
// list of raw extensions (src/commands/metadata.cpp) less "dng", in its
// order; a test holds the two together.

export const PROPRIETARY_RAW_EXTENSIONS: ReadonlySet<string> = new Set([
  'arw', 'cr2', 'cr3', 'nef', 'orf', 'raf', 'rw2', 'crw', 'mrw', 'pef', 'srw', '3fr', 'ari', 'bay',
  'cap', 'data', 'dcs', 'dcr', 'drf', 'eip', 'erf', 'fff', 'iiq', 'k25', 'kdc', 'mef',
  'mos', 'nrw', 'obm', 'ptx', 'pxn', 'r3d', 'raw', 'rwl', 'rwz', 'sr2', 'srf', 'x3f',
]);

function extension(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot < 0 ? '' : path.slice(dot + 1).toLowerCase();
}

export function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1];
}

/** The photos that must be converted before the batch can run. */
export function proprietaryRawPaths(paths: readonly string[]): string[] {
  return paths.filter((p) => PROPRIETARY_RAW_EXTENSIONS.has(extension(p)));
}

export const RAW_ALERT_TITLE = '⚠️ Proprietary RAW Files Detected';
export const RAW_ALERT_FIRST_LINE = '⚠️ Proprietary RAW files detected!';

export function rawAlertText(paths: readonly string[]): string {
  return [
    RAW_ALERT_FIRST_LINE,
    '',
    'The following files need to be converted to DNG format before processing:',
    '',
    paths.map(fileName).join(', '),
    '',
    'Please use Lightroom\'s "Convert Photos to DNG" feature first, then run Kelvra again.',
    '',
    "This ensures the converted files are properly integrated into Lightroom's catalog.",
  ].join('\n');
}

export function isRawAlertText(text: string | null): boolean {
  return text !== null && text.startsWith(RAW_ALERT_FIRST_LINE);
}
