import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { installMockBridge, removeMockBridge } from '../../test/mock-bridge';
import { CompletionPanel, completionOutcome, completionText, stackCardStyle } from './CompletionPanel';
import { errorEntry, successEntry } from './metadata';

describe('completion panel', () => {
  it.each([
    [0, 8, { rotate: -32, x: 40, y: 0, z: 8, scale: 0.95, delay: 0.05 }],
    [3, 8, { rotate: -8 + 10 * Math.sin(6.9), x: Math.cos(5.1) * 40, y: Math.sin(6.3) * 15, z: 5, scale: 0.905, delay: 0.29 }],
    [0, 1, { rotate: -4, x: 40, y: 0, z: 1, scale: 0.95, delay: 0.05 }],
  ])('stack card %i of %i', (p, d, want) => {
    const got = stackCardStyle(p, d);
    for (const [k, v] of Object.entries(want)) expect(got[k as keyof typeof got]).toBeCloseTo(v, 9);
  });

  it.each([
    [1, [successEntry('/a', {})], '1 photo has been successfully processed'],
    [2, [successEntry('/a', {}), successEntry('/b', {})], '2 photos have been successfully processed'],
    [2, [successEntry('/a', {}), errorEntry('/b', 'x')], '1 of 2 photos have been successfully processed'],
    [1, [errorEntry('/a', 'x')], '0 of 1 photos have been successfully processed'],
  ] as const)('%i photos: %j', (n, entries, text) => {
    expect(completionText(n, entries)).toBe(text);
  });

  it.each([
    ['every photo written', [successEntry('/a', {}), successEntry('/b', {})], null, 'done'],
    ['some written, some failed', [successEntry('/a', {}), errorEntry('/b', 'x')], null, 'done'],
    ['every write failed', [errorEntry('/a', 'x'), errorEntry('/b', 'y')], null, 'none-written'],
    ['stopped after one', [successEntry('/a', {})], 'Stopped by the user after 1 of 2 photos had been written', 'stopped'],
    ['stopped before any', [], 'Stopped by the user after 0 of 2 photos had been written', 'stopped'],
  ] as const)('%s', (_what, entries, stopped, outcome) => {
    expect(completionOutcome(entries, stopped)).toBe(outcome);
  });
});

describe('the failure list', () => {
  afterEach(() => {
    cleanup();
    removeMockBridge();
  });

  it('shows one line per failed photo, its name and what went wrong; the whole text is its tooltip', () => {
    installMockBridge();
    const broken = `ExifTool error for /roll/broken.jpg: Error: Not a valid JPG (looks more like a TXT) - /roll/broken.jpg\nWarning: Sorry, LightValue is not writable\n`;
    const gone = 'ExifTool error for /roll/gone.jpg: Error: File not found - /roll/gone.jpg\nWarning: Sorry, LightValue is not writable\n';
    render(
      <CompletionPanel
        photos={['/roll/a.jpg', '/roll/broken.jpg', '/roll/gone.jpg']}
        thumbnails={{}}
        thumbnailsLoading={false}
        entries={[successEntry('/roll/a.jpg', {}), errorEntry('/roll/broken.jpg', broken), errorEntry('/roll/gone.jpg', gone)]}
        filmData={{ manufacturer: 'Kodak', film_name: 'Portra', iso: '400', format: '35mm', film_stock_type: 'C-41' }}
        cameraData={{ make: 'Canon', model: 'AE-1', serial: '' }}
        lensData={{ mode: 'none' }}
        onReturn={() => {}}
      />,
    );
    const items = [...document.querySelectorAll('.success-failures li')];
    expect(items.map((li) => li.textContent)).toEqual([
      'broken.jpg: Error: Not a valid JPG (looks more like a TXT)',
      'gone.jpg: Error: File not found',
    ]);
    expect(items.map((li) => li.getAttribute('title'))).toEqual([broken, gone]);
  });
});
