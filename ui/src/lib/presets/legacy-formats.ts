// Older camera presets kept the film format and the frame size as one id
// ("medium_format_6_7"): the frame size it holds.

const LEGACY_PREFIXES: [RegExp, (size: string) => string][] = [
  // "medium_format_6_4_5" and "medium_format_6x4.5"; "medium_format_6_7" and "medium_format_6x7"; ...
  [/^medium_format_6(?:_4_5|x4\.5)$/, () => '6x4.5'],
  [/^medium_format_6[_x](6|7|9|8|12|17)$/, (n) => `6x${n}`],
  [/^large_format_(4[_x]5|5[_x]7|8[_x]10|11[_x]14|16[_x]20)$/, (s) => s.replace('_', 'x')],
  [/^35mm_(24x36|18x24)$/, (s) => s],
  [/^aps_(16x24|16x30|16x17)$/, (s) => s],
];

/** The frame size held in an older camera preset's combined format id; other texts unchanged. */
export function frameSizeFromLegacyFormat(id: string): string {
  for (const [pattern, toSize] of LEGACY_PREFIXES) {
    const m = pattern.exec(id);
    if (m) return toSize(m[1] ?? '');
  }
  return id;
}
