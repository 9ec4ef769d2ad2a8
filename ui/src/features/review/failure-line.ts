// The one line of a failed write that says what went wrong. The back end
// puts the cause first: for a photo ExifTool refuses, its "Error:" line,
// then a dozen warnings about tags it can't write in that kind of file. The
// completion panel shows that line beside the file name, while results.json
// keeps the whole text.

const PATH_PREFIXES = ['ExifTool error for ', 'Failed to execute exiftool for '];

function lastComponent(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

/** The text after "ExifTool error for {path}: " and the like, which only repeat the photo's path. */
function withoutPathPrefix(text: string, path: string): string {
  for (const prefix of PATH_PREFIXES) {
    if (!text.startsWith(prefix)) continue;
    const rest = text.slice(prefix.length);
    if (rest.startsWith(`${path}: `)) return rest.slice(path.length + 2);
    // The back end names the photo by its resolved path, which may differ
    // from the manifest's (a link); it still ends in a file name.
    const name = `${lastComponent(path)}: `;
    const at = rest.indexOf(name);
    if (at >= 0) return rest.slice(at + name.length);
    const colon = rest.indexOf(': ');
    if (colon >= 0) return rest.slice(colon + 2);
  }
  return text;
}

/** "Error: File not found - /a/b.jpg" names the photo once more at its end. */
function withoutTrailingPath(line: string, path: string): string {
  const at = line.lastIndexOf(' - ');
  if (at < 0) return line;
  const named = line.slice(at + 3);
  return named === path || lastComponent(named) === lastComponent(path) ? line.slice(0, at) : line;
}

/** What went wrong with the photo at `path`, in one line, from the whole failure text. */
export function failureLine(text: string | null | undefined, path: string): string {
  const lines = withoutPathPrefix(text ?? '', path)
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
  if (lines.length === 0) return 'Unknown error';
  // The error wherever it stands (a text from before the cause came first), else the first line.
  const chosen = lines.find((l) => l.startsWith('Error:')) ?? lines[0];
  return withoutTrailingPath(chosen, path);
}
