import { describe, expect, it } from 'vitest';
import { frameSizeFromLegacyFormat } from './legacy-formats';

describe('frame sizes of older combined format ids', () => {
  it.each([
    ['medium_format_6_6', '6x6'],
    ['medium_format_6x7', '6x7'],
    ['medium_format_6_9', '6x9'],
    ['medium_format_6_12', '6x12'],
    ['medium_format_6x17', '6x17'],
    ['medium_format_6_4_5', '6x4.5'],
    ['medium_format_6x4.5', '6x4.5'],
    ['large_format_4_5', '4x5'],
    ['large_format_11x14', '11x14'],
    ['large_format_16_20', '16x20'],
    ['35mm_24x36', '24x36'],
    ['35mm_18x24', '18x24'],
    ['aps_16x30', '16x30'],
    ['medium_format', 'medium_format'],
    ['medium_format_6_5', 'medium_format_6_5'],
    ['half_frame', 'half_frame'],
  ])('legacy %s gives %s', (id, size) => {
    expect(frameSizeFromLegacyFormat(id)).toBe(size);
  });
});
