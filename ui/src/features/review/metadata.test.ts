import { describe, expect, it } from 'vitest';
import type { ReviewLens, ReviewLensData, ReviewSingleLens } from '../../types/wizard';
import {
  buildPhotoMetadata,
  buildResults,
  errorEntry,
  focalLengthFor,
  lensFields,
  lensModelText,
  lensOfPhoto,
  resultsPath,
  stoppedText,
  successEntry,
  withSkipped,
  type PhotoLens,
} from './metadata';
import { assignedLensCount, filmFormatLabel, lensLabel, lensSummary } from './lens-summary';

const single = (l: Partial<ReviewSingleLens> & Record<string, string>): PhotoLens => ({
  mode: 'single',
  lens: { name: '', manufacturer: '', model: '', focalMin: '', focalLength: '', apertureMax: '', lensSerial: '', ...l },
});
const multi = (l: Partial<ReviewLens>): PhotoLens => ({
  mode: 'multiple',
  lens: { id: 'lens-0', lens_name: '', manufacturer: '', focal_min: '', aperture_max: '', lens_serial: '', ...l },
});

describe('lensModelText and the zoom rule', () => {
  it.each<[string, PhotoLens, string | null, string | null]>([
    ['single prime', single({ name: 'Summicron', focalMin: '50', focalMax: '50', focalLength: '50', apertureMax: '2' }), 'Summicron 50mm ƒ/2', '50'],
    ['single zoom, two apertures', single({ name: 'Vario', focalMin: '28', focalLength: '28', focalMax: '70', apertureMax: '3.5', apertureMin: '4.5' }), 'Vario 28-70mm ƒ/3.5-4.5', null],
    ['single zoom, equal apertures', single({ name: 'Vario', focalMin: '28', focalMax: '70', apertureMax: '4', apertureMin: '4' }), 'Vario 28-70mm ƒ/4', null],
    ['single zoom, no aperture', single({ name: 'Vario', focalMin: '28', focalMax: '70' }), 'Vario 28-70mm', null],
    ['single, name has specs', single({ name: 'Nikkor 50mm f/1.4', focalMin: '50', apertureMax: '1.4' }), 'Nikkor 50mm f/1.4', '50'],
    ['single, name has focal only', single({ name: 'Nikkor 50mm', focalMin: '50', focalLength: '50', apertureMax: '1.4' }), 'Nikkor 50mm 50mm ƒ/1.4', '50'],
    ['single, specs in any case', single({ name: 'Lens 35 MM F / 2', focalMin: '35' }), 'Lens 35 MM F / 2', '35'],
    ['single, aperture written with f/', single({ name: 'Zeiss', focalMin: '50', apertureMax: 'f/1.8' }), 'Zeiss 50mm ƒ/1.8', '50'],
    ['single, maxAperture spelling', single({ name: 'Zeiss', focalMin: '50', maxAperture: '1.8' }), 'Zeiss 50mm ƒ/1.8', '50'],
    ['single, focalLengthMin wins', single({ name: 'Z', focalLengthMin: '35', focalMin: '50' }), 'Z 35mm', '50'],
    ['single, no focal', single({ name: 'Mystery', apertureMax: '2' }), 'Mystery', null],
    ['single, no name', single({ focalMin: '50', apertureMax: '2' }), null, '50'],
    ['single, zoom named without max', single({ name: 'Zoom 24-70mm', focalMin: '24' }), 'Zoom 24-70mm 24mm', null],
    ['single, spaced range in name', single({ name: 'Zoom 24 - 70 MM', focalMin: '24', apertureMax: '2.8' }), 'Zoom 24 - 70 MM 24mm ƒ/2.8', null],
    ['multiple prime', multi({ lens_name: 'Zeiss', focal_min: '50', focal_max: '50', aperture_max: '1.8' }), 'Zeiss 50mm ƒ/1.8', '50'],
    ['multiple zoom, max aperture only', multi({ lens_name: 'Vario', focal_min: '28', focal_max: '70', aperture_max: '3.5' }), 'Vario 28-70mm', null],
    ['multiple zoom, both apertures', multi({ lens_name: 'Vario', focal_min: '28', focal_max: '70', aperture_max: '3.5', aperture_min: '4.5' }), 'Vario 28-70mm ƒ/3.5-4.5', null],
    ['multiple zoom, equal apertures', multi({ lens_name: 'Vario', focal_min: '28', focal_max: '70', aperture_max: '4', aperture_min: '4' }), 'Vario 28-70mm ƒ/4-4', null],
    ['multiple, no focal', multi({ lens_name: 'Holga', aperture_max: '8' }), 'Holga', null],
    ['multiple, no name', multi({ focal_min: '50' }), null, '50'],
    ['no lens', null, null, null],
  ])('%s', (_, lens, model, focal) => {
    expect(lensModelText(lens)).toBe(model);
    expect(focalLengthFor(lens)).toBe(focal);
  });
});

const film = { manufacturer: 'Kodak', film_name: 'Portra', iso: '400', format: '35mm', film_stock_type: 'Colour Negative (C-41)' };
const camera = { make: 'Canon', model: 'AE-1', serial: '' };
const lenses: ReviewLensData = {
  mode: 'multiple',
  availableLenses: [
    { id: 'lens-0', lens_name: 'Zeiss', manufacturer: 'Zeiss', focal_min: '50', aperture_max: '1.8', lens_serial: 'Z1' },
    { id: 'lens-1', lens_name: 'Vario', manufacturer: '', focal_min: '28', focal_max: '70', aperture_max: '3.5', lens_serial: '' },
  ],
  lensAssignments: { '/a.jpg': 'lens-1', '/b.jpg': 'lens-0', '/c.jpg': 'lens-1', '/d.jpg': 'lens-9' },
};

describe('the metadata object', () => {
  // Its keys are the back end's: round-trip.test.ts holds them to the records the back end's reader is held to.
  it('is null for every empty value', () => {
    const m = buildPhotoMetadata(film, camera, lensFields(lensOfPhoto(lenses, '/b.jpg')), '2024:05:03 00:00:00', []);
    expect(Object.values(m)).not.toContain('');
    expect(m).toMatchObject({
      camera_make: 'Canon',
      camera_model: 'AE-1',
      camera_serial: null,
      lens_name: 'Zeiss 50mm ƒ/1.8',
      lens_manufacturer: 'Zeiss',
      lens_serial: 'Z1',
      focal_length: '50',
      focal_length_35mm: null,
      max_aperture: '1.8',
      film_stock_type: 'Colour Negative (C-41)',
      film_stock_type_label: null,
      date_time_original: '2024:05:03 00:00:00',
      flash_mode: null,
    });
  });

  it('labels a known film type and leaves an unknown one unlabelled', () => {
    const types = [{ value: 'c41', label: 'Colour Negative (C-41)' }];
    const lens = lensFields(null);
    expect(buildPhotoMetadata({ ...film, film_stock_type: 'c41' }, camera, lens, null, types).film_stock_type_label).toBe(
      'Colour Negative (C-41)',
    );
    const other = buildPhotoMetadata({ ...film, film_stock_type: 'mystery' }, camera, lens, null, types);
    expect(other.film_stock_type).toBe('mystery');
    expect(other.film_stock_type_label).toBeNull();
  });

  it('gives unassigned photos and unknown lens ids no lens fields', () => {
    for (const path of ['/none.jpg', '/d.jpg']) {
      expect(Object.values(lensFields(lensOfPhoto(lenses, path)))).toEqual([null, null, null, null, null]);
    }
    expect(lensFields(lensOfPhoto(lenses, '/a.jpg'))).toMatchObject({ lens_name: 'Vario 28-70mm', focal_length: null });
    expect(lensOfPhoto({ mode: 'none' }, '/a.jpg')).toBeNull();
  });
});

describe('results', () => {
  const photos = ['/a.jpg', '/b.jpg', '/c.jpg'];
  it.each([
    ['all written', [successEntry('/a.jpg', {}), successEntry('/b.jpg', {}), successEntry('/c.jpg', {})], 'success', null],
    ['one failed', [successEntry('/a.jpg', {}), errorEntry('/b.jpg', 'ExifTool error for /b.jpg: bad'), successEntry('/c.jpg', {})], 'error', 'Some photos failed to process'],
    ['nothing attempted', [], 'error', null],
    ['every write failed', [errorEntry('/a.jpg', 'x'), errorEntry('/b.jpg', 'y'), errorEntry('/c.jpg', 'z')], 'error', 'No photo could be written'],
    ['none written, one failed, the rest not attempted', [errorEntry('/a.jpg', 'x')], 'error', 'No photo could be written'],
  ] as const)('%s', (_, entries, status, error) => {
    const r = buildResults(withSkipped(photos, entries), 'sess', new Date('2024-05-03T10:00:00.5Z'));
    expect(r).toMatchObject({ status, error, session_id: 'sess', log_file: null, timestamp: '2024-05-03T10:00:00.500Z' });
    expect(r.processed_photos.map((p) => p.original_path)).toEqual(photos);
  });

  it.each([
    [2, 4, null, 'Stopped by the user after 2 of 4 photos had been written'],
    [0, 1, null, 'Stopped by the user after 0 of 1 photo had been written'],
    [1, 4, 'the system asked the app to end (SIGHUP)', 'Stopped after 1 of 4 photos had been written: the system asked the app to end (SIGHUP)'],
  ] as const)('a stop after %i of %i photos, asked for by %j', (written, total, why, text) => {
    expect(stoppedText(written, total, why)).toBe(text);
  });

  it('gives each entry of a file listed twice its one outcome', () => {
    const batch = ['/a.jpg', '/b.jpg', '/a.jpg', '/c.jpg', '/c.jpg'];
    const r = withSkipped(batch, [successEntry('/a.jpg', { camera_make: 'Leica' }), errorEntry('/b.jpg', 'x')]);
    expect(r.map((e) => [e.original_path, e.status])).toEqual([
      ['/a.jpg', 'success'],
      ['/a.jpg', 'success'],
      ['/b.jpg', 'error'],
      ['/c.jpg', 'skipped'],
      ['/c.jpg', 'skipped'],
    ]);
    expect(r[1]).toEqual(r[0]);
    expect(r[1]).not.toBe(r[0]);
  });

  it.each([
    ['sess', 'sess'],
    ['', ''],
    [null, null],
  ])('sends the session id %j as %j', (sessionId, sent) => {
    expect(buildResults([], sessionId).session_id).toBe(sent);
  });

  it('adds skipped entries after the ones processed', () => {
    const r = withSkipped(photos, [errorEntry('/b.jpg', 'x')]);
    expect(r.map((e) => [e.original_path, e.status])).toEqual([
      ['/b.jpg', 'error'],
      ['/a.jpg', 'skipped'],
      ['/c.jpg', 'skipped'],
    ]);
    expect(resultsPath('/out')).toBe('/out/results.json');
    expect(resultsPath(null)).toBeNull();
  });
});

describe('lens summary', () => {
  it('orders lenses by photo count and counts distinct lenses', () => {
    const assignments: Record<string, string> = {};
    for (let i = 0; i < 6; i += 1) assignments[`/p${i}.jpg`] = 'lens-0';
    for (let i = 6; i < 36; i += 1) assignments[`/p${i}.jpg`] = 'lens-1';
    const data: ReviewLensData = { ...lenses, lensAssignments: assignments } as ReviewLensData;
    expect(lensSummary(data)).toEqual({
      kind: 'multiple',
      lines: ['Vario (28-70mm • f/3.5) (30 photos)', 'Zeiss (50mm • f/1.8) (6 photos)'],
    });
    expect(assignedLensCount(data)).toBe(2);
    expect(lensSummary({ ...lenses, lensAssignments: {} } as ReviewLensData)).toEqual({ kind: 'multiple', lines: [] });
  });

  it.each([
    [{ name: 'Summicron', focalMin: '50', focalLength: '50', focalMax: '50', apertureMax: '2' }, { kind: 'single', title: 'Summicron', subtitle: '50mm • f/2' }],
    [{ name: 'Unknown Lens', focalMin: '0', focalLength: '0', apertureMax: '0' }, { kind: 'none' }],
    [{ name: '', focalLength: '28', focalMax: '70', apertureMax: 'ƒ/3.5', apertureMin: '4.5' }, { kind: 'single', title: 'No Lens Data', subtitle: '28-70mm • f/3.5-4.5' }],
    [{ name: ' Holga ' }, { kind: 'single', title: 'Holga', subtitle: null }],
  ])('single lens %#', (lens, summary) => {
    const singleLens = { manufacturer: '', model: '', focalMin: '', focalLength: '', apertureMax: '', lensSerial: '', ...lens } as ReviewSingleLens;
    expect(lensSummary({ mode: 'single', singleLens })).toEqual(summary);
  });

  it('labels lenses by their own name (else maker and model) without repeating what the name says', () => {
    // The name the photos get, not the maker alone.
    expect(lensLabel({ lens_name: 'Sigma 24mm f/1.4', manufacturer: 'Sigma', focal_min: '24', aperture_max: '1.4' })).toBe('Sigma 24mm f/1.4');
    expect(lensLabel({ lens_name: 'Tamron 28-70', manufacturer: 'Tamron', focal_min: '28', focal_max: '70', aperture_max: '2.8' }))
      .toBe('Tamron 28-70 (28-70mm • f/2.8)');
    expect(lensLabel({ manufacturer: 'Canon', model: 'Canon FD 50mm', focalMin: '50', apertureMax: '1.4' })).toBe('Canon FD 50mm (f/1.4)');
    expect(lensLabel({ manufacturer: 'Canon', model: 'FD', focalMin: '50' })).toBe('Canon FD (50mm)');
    expect(lensLabel({ lens_name: 'Thing' })).toBe('Thing');
    expect(lensLabel({})).toBe('Unknown');
    expect(lensSummary({ mode: 'none' })).toEqual({ kind: 'none' });
  });

  it.each([
    ['medium_format', 'Medium Format'],
    ['35mm', '35mm'],
    ['large_format', 'Large Format'],
    ['instant', 'Instant'],
  ])('film format %s reads %s', (value, label) => {
    expect(filmFormatLabel(value)).toBe(label);
  });
});
