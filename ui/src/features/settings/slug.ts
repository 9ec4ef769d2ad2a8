/**
 * The value made from a label for a new film format or frame size: lower
 * case, only a–z, 0–9 and white space kept, each run of white space made
 * one "_" (so white space at the ends becomes "_" too).
 */
export function slugOfLabel(label: string): string {
  return label
    .toLowerCase()
    .replace(/[^a-z0-9\s]/g, '')
    .replace(/\s+/g, '_');
}
