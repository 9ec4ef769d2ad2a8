import { afterEach, describe, expect, it } from 'vitest';
import type { BatchLens, LensAssignments } from '../../types/wizard';
import {
  ASSIGNMENTS_STORAGE_KEY,
  clearFrame,
  readStoredAssignments,
  removeLens,
  replaceMatching,
  syncWithList,
  toggleFrame,
  writeStoredAssignments,
} from './assignments';

const a: BatchLens = { name: 'Alpha 50mm', focalMin: '50', apertureMax: '2' };
const b: BatchLens = { id: '/presets/b.txt', name: 'Beta 90mm', focalMin: '90', apertureMax: '4' };

afterEach(() => localStorage.clear());

describe('frame clicks', () => {
  it.each<[string, LensAssignments, BatchLens | null, LensAssignments]>([
    ['no active lens changes nothing', { 0: a }, null, { 0: a }],
    ['the active lens goes on an empty frame', {}, a, { 0: a }],
    ['the active lens on the frame comes off', { 0: { ...a } }, a, {}],
    ['another lens is replaced', { 0: b }, a, { 0: a }],
  ])('%s', (_name, before, active, after) => {
    expect(toggleFrame(before, 0, active)).toEqual(after);
  });

  it('assigns a copy, so later edits of the list entry do not leak into frames', () => {
    const next = toggleFrame({}, 3, a);
    expect(next['3']).not.toBe(a);
  });

  it('a double-click clears whatever the frame had', () => {
    expect(clearFrame({ 1: a, 2: b }, 1)).toEqual({ 2: b });
    const same = { 2: b };
    expect(clearFrame(same, 7)).toBe(same);
  });
});

describe('assignments follow the list', () => {
  it('keeps frames whose lens is listed (by id, else name) and hands them the list entry', () => {
    const renamedB = { ...b, name: 'Beta renamed' };
    const synced = syncWithList({ 0: a, 1: b, 2: { name: 'Gone' }, 3: '/presets/b.txt' }, [a, renamedB]);
    expect(synced).toEqual({ 0: a, 1: renamedB, 3: renamedB });
  });

  // Back from the review the list carries ids of its own ("lens-0", …)
  // while the stored copy of the first visit keeps the presets' file paths,
  // or no id for a lens typed by hand.
  const zeissStored: BatchLens = { id: '/presets/lens_Zeiss.txt', name: 'Zeiss Planar', focalMin: '50', apertureMax: '1.4' };
  const typed: BatchLens = { name: 'Sigma 35mm f/1.4', focalMin: '35', apertureMax: '1.4' };
  const zeissBack: BatchLens = { id: 'lens-0', name: 'Zeiss Planar', lens_name: 'Zeiss Planar', focalMin: '50', apertureMax: '1.4' };
  const typedBack: BatchLens = { id: 'lens-1', name: 'Sigma 35mm f/1.4', lens_name: 'Sigma 35mm f/1.4', focalMin: '35', apertureMax: '1.4' };
  const tamron: BatchLens = { id: '/presets/lens_Tamron.txt', name: 'Tamron 28-70', focalMin: '28', focalMax: '70', apertureMax: '2.8' };
  it.each<[string, LensAssignments, BatchLens[], LensAssignments]>([
    ['a lens added', { 0: zeissStored, 1: zeissStored, 2: typed }, [zeissBack, typedBack, tamron], { 0: zeissBack, 1: zeissBack, 2: typedBack }],
    ['another icon', { 0: zeissStored, 2: typed }, [zeissBack, { ...typedBack, icon: 'lenses/tlr.svg' }], { 0: zeissBack, 2: { ...typedBack, icon: 'lenses/tlr.svg' } }],
    ['a lens removed', { 0: zeissStored, 2: typed }, [typedBack], { 2: typedBack }],
    ['ids the list does not know, named by a name it does', { 0: 'lens-7', 1: 'Zeiss Planar' }, [zeissBack], { 1: zeissBack }],
  ])('keeps the frames of every lens still listed, whatever ids the two carry: %s', (_what, held, list, kept) => {
    expect(syncWithList(held, list)).toEqual(kept);
  });

  it('tells two lenses of one name apart by their shortest focal length', () => {
    const short = { id: 'lens-0', name: 'Vario', focalMin: '28', focalMax: '70' };
    const long = { id: 'lens-1', name: 'Vario', focalMin: '70', focalMax: '210' };
    const synced = syncWithList({ 0: { id: '/p/a.txt', name: 'Vario', focalMin: '70' }, 1: { name: 'Vario', focalMin: '28' } }, [short, long]);
    expect(synced).toEqual({ 0: long, 1: short });
  });

  it('removing a lens clears every frame with its name', () => {
    const r = removeLens([a, b], { 0: a, 1: b, 2: { ...a } }, a);
    expect(r.list).toEqual([b]);
    expect(r.assignments).toEqual({ 1: b });
  });

  it('an edit reaches every frame with the same name and shortest focal length', () => {
    const edited = { name: 'Alpha 50mm', focalMin: '50', apertureMax: '1.4' };
    const other = { name: 'Alpha 50mm', focalMin: '55' };
    const next = replaceMatching({ 0: a, 1: other, 2: b }, a, () => edited);
    expect(next).toEqual({ 0: edited, 1: other, 2: b });
  });
});

describe('the stored copy', () => {
  it('round-trips and reports the stored text', () => {
    writeStoredAssignments({ 4: a });
    expect(readStoredAssignments()).toEqual({ text: JSON.stringify({ 4: a }), value: { 4: a } });
  });

  it.each(['not json', '[]', '"text"', 'null', '{"x":{}}', '{"1":5}', '{"1":null}'])('ignores %j', (text) => {
    localStorage.setItem(ASSIGNMENTS_STORAGE_KEY, text);
    expect(readStoredAssignments()).toBeNull();
  });

  it('is missing until written', () => {
    expect(readStoredAssignments()).toBeNull();
  });
});
