// The catalogue's built-in tables: the film types, the film formats and the
// frame sizes of each format that every installation offers, and what they
// say of a value.

export interface CatalogueOption {
  value: string;
  label: string;
}

export interface FilmFormatOption extends CatalogueOption {
  icon: string;
}

function same(value: string): CatalogueOption {
  return { value, label: value };
}

export const FILM_TYPES: readonly CatalogueOption[] = [
  same('Black & White (Standard)'),
  same('Chromogenic B&W (C-41)'),
  same('Orthochromatic B&W'),
  same('Infrared B&W'),
  same('Colour Negative (C-41)'),
  same('Colour Negative (ECN-2)'),
  same('Colour Reversal (Slide / E-6)'),
  same('Instant Film (Integral / Polaroid)'),
];

export const FILM_FORMATS: readonly FilmFormatOption[] = [
  { value: '35mm', label: '35mm', icon: 'films/35mm.svg' },
  { value: 'medium_format', label: 'Medium Format', icon: 'films/medium-format.svg' },
  { value: 'large_format', label: 'Large Format', icon: 'films/large-format.svg' },
  { value: 'instant', label: 'Instant', icon: 'films/instant.svg' },
  { value: 'aps', label: 'APS', icon: 'films/aps.svg' },
  { value: '110', label: '110 Film', icon: 'films/110.png' },
];

function sizes(...pairs: [string, string][]): CatalogueOption[] {
  return pairs.map(([value, label]) => ({ value, label }));
}

export const FRAME_SIZES: Readonly<Record<string, readonly CatalogueOption[]>> = {
  '35mm': sizes(['24x36', 'Full Frame'], ['18x24', 'Half Frame']),
  medium_format: sizes(
    ['6x6', '6×6'],
    ['6x7', '6×7'],
    ['6x9', '6×9'],
    ['6x4.5', '6×4.5'],
    ['6x8', '6×8'],
    ['6x12', '6×12'],
    ['6x17', '6×17'],
  ),
  large_format: sizes(['4x5', '4×5'], ['5x7', '5×7'], ['8x10', '8×10'], ['11x14', '11×14'], ['16x20', '16×20']),
  aps: sizes(['16x24', '16×24mm (H)'], ['16x30', '16×30mm (C)'], ['16x17', '16×17mm (P)']),
  instant: sizes(
    ['8.5x10.8', '8.5×10.8cm (Polaroid)'],
    ['7.3x9.5', '7.3×9.5cm (Instax Wide)'],
    ['6.2x9.9', '6.2×9.9cm (Instax Mini)'],
  ),
  '110': sizes(['13x17', '13×17mm']),
};

export function isBuiltInFilmType(value: string): boolean {
  return FILM_TYPES.some((t) => t.value === value);
}

export function isBuiltInFilmFormat(value: string): boolean {
  return FILM_FORMATS.some((f) => f.value === value);
}

/** The built-in frame sizes of a format (none for a format of the user's own). */
export function frameSizesForFormat(format: string | null | undefined): CatalogueOption[] {
  return [...((format && Object.hasOwn(FRAME_SIZES, format) ? FRAME_SIZES[format] : undefined) ?? [])];
}

// ---- Labels ----

export function filmTypeLabel(value: string | null | undefined, types: readonly CatalogueOption[] = FILM_TYPES): string {
  const v = value ?? '';
  const entry = types.find((t) => t.value === v);
  if (entry) return entry.label;
  if (isBuiltInFilmType(v)) return v;
  return v ? `Unknown type (${v})` : '';
}

export function isKnownFilmType(value: string | null | undefined, types: readonly CatalogueOption[] = FILM_TYPES): boolean {
  return !!value && types.some((t) => t.value === value);
}
