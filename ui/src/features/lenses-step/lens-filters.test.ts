import { describe, expect, it } from 'vitest';
import {
  drawerBand,
  NO_LENS_FILTER,
  passesLensFilter,
  seenTypesAndBands,
  sidebarBand,
  toggleBand,
  toggleType,
} from './lens-filters';

describe('focal bands', () => {
  it.each([
    ['0', null, 'wide'], ['20', 'wide', 'wide'], ['34.9', 'wide', 'wide'], ['35', 'wide', 'standard'],
    ['50mm', 'standard', 'standard'], ['85', 'standard', 'standard'], ['85.1', 'telephoto', 'telephoto'],
    ['300', 'telephoto', 'telephoto'], ['', null, null], ['abc', null, null],
  ])('%j: drawer %s, sidebar %s', (focal, drawer, sidebar) => {
    expect(drawerBand(focal)).toBe(drawer);
    expect(sidebarBand(focal)).toBe(sidebar);
  });
});

describe('chip choices', () => {
  it('choosing a type twice leaves no type filter', () => {
    const once = toggleType(NO_LENS_FILTER, 'prime');
    expect(once.type).toBe('prime');
    expect(toggleType(once, 'prime').type).toBeNull();
    expect(toggleType(once, 'zoom').type).toBe('zoom');
  });

  it('passes a preset in any chosen band; one without a number in none', () => {
    const f = toggleBand(toggleBand(NO_LENS_FILTER, 'wide'), 'telephoto');
    const pass = (focal_min: string) => passesLensFilter({ focal_min, focal_max: null }, f, sidebarBand);
    expect([pass('24'), pass('50'), pass('200'), pass('')]).toEqual([true, false, true, false]);
    expect(toggleBand(f, 'wide').bands).toEqual(new Set(['telephoto']));
  });

  it('tells zooms from primes', () => {
    const zoomOnly = toggleType(NO_LENS_FILTER, 'zoom');
    expect(passesLensFilter({ focal_min: '24', focal_max: '70' }, zoomOnly, drawerBand)).toBe(true);
    expect(passesLensFilter({ focal_min: '50', focal_max: '50' }, zoomOnly, drawerBand)).toBe(false);
    expect(passesLensFilter({ focal_min: '50', focal_max: null }, zoomOnly, drawerBand)).toBe(false);
  });

  it('offers types and bands in the order the presets first show them', () => {
    expect(seenTypesAndBands([
      { focal_min: '200', focal_max: '400' }, { focal_min: '28', focal_max: null }, { focal_min: 'x', focal_max: null }, { focal_min: '90', focal_max: null },
    ], drawerBand)).toEqual({ types: ['zoom', 'prime'], bands: ['telephoto', 'wide'] });
  });
});
