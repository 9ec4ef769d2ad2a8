// How the camera step reads a camera preset's format: current presets hold a
// film-format value, older ones a format and a frame size in one id.
import { FILM_FORMATS } from '../../lib/presets/built-in-tables';
import { frameSizeFromLegacyFormat } from '../../lib/presets/legacy-formats';

export const CAMERA_TYPES = FILM_FORMATS.map(({ value, label }) => ({ value, label }));

export function cameraFormatFamily(value: string | null | undefined): string {
  const v = value ?? '';
  if (v.startsWith('medium_format')) return 'medium_format';
  if (v.startsWith('large_format')) return 'large_format';
  return v;
}

/** The format a loaded preset is listed with. */
export function cleanCameraFormat(value: string | null | undefined): string {
  const v = value ?? '';
  if (v.startsWith('35mm_')) return '35mm';
  if (v.startsWith('medium_format_')) return 'medium_format';
  if (v.startsWith('large_format_')) return 'large_format';
  return v || '35mm';
}

/** The family a film format from the film step narrows the list to. */
export function filmFormatFamily(value: string): string {
  if (value.startsWith('medium_format_')) return 'medium_format';
  if (value.startsWith('large_format_')) return 'large_format';
  return value;
}

export function familyLabel(family: string): string {
  return FILM_FORMATS.find((f) => f.value === family)?.label ?? family;
}

const LEGACY_PREFIXES = ['35mm_', 'medium_format_', 'large_format_', 'aps_'];

/** A stored format as the "Size" chips show it. */
export function sizeValueOf(rawFormat: string): string {
  return LEGACY_PREFIXES.some((p) => rawFormat.startsWith(p)) ? frameSizeFromLegacyFormat(rawFormat) : rawFormat;
}

function belongsForSizes(family: string, raw: string): boolean {
  switch (family) {
    case '35mm':
      return raw === '35mm' || raw.startsWith('35mm_');
    case 'medium_format':
      return raw.startsWith('medium_format_');
    case 'large_format':
      return raw.startsWith('large_format_');
    case 'aps':
      return raw === 'aps' || raw.startsWith('aps_');
    case 'instant':
    case '110':
      return raw === family;
    default:
      return false;
  }
}

/** The "Size" chips of a family, from the presets' stored formats. */
export function sizeValuesOf(family: string, rawFormats: readonly string[]): string[] {
  return [...new Set(rawFormats.filter((raw) => belongsForSizes(family, raw)).map(sizeValueOf))].sort();
}

const FALLBACK_FRAME_SIZE: Record<string, string> = {
  '35mm': '24x36',
  medium_format: '6x6',
  large_format: '4x5',
  instant: '8.5x10.8',
  aps: 'Classic',
  '110': '13x17',
};

export function fallbackFrameSizes(type: string): string[] {
  return Object.hasOwn(FALLBACK_FRAME_SIZE, type) ? [FALLBACK_FRAME_SIZE[type]] : [];
}

/** The suggested camera name: the model alone when it already starts with the maker. */
export function suggestCameraName(manufacturer: string, model: string): string {
  if (!manufacturer && !model) return '';
  if (!manufacturer) return model;
  if (!model) return manufacturer;
  if (model.toLowerCase().trim().startsWith(manufacturer.toLowerCase().trim())) return model;
  return `${manufacturer} ${model}`;
}
