// What the film and camera steps' forms stand in to their list of presets:
// the preset the form edits (the one an update rewrites), the card shown
// selected, whether the form differs from that preset, and the save panel's
// naming of a new preset, and the alert of a save that failed. The rules for when the form counts as changed, and
// what a save sends, stay with each step.
import { useCallback, useEffect, useState, type Dispatch, type SetStateAction } from 'react';

export interface NameSuggestion {
  /** The name the form's fields suggest; empty while they suggest none. */
  text: string;
  /** The fields the suggestion is made of: the name follows it when one of them changes. */
  inputs: readonly unknown[];
  /** The name a new preset starts from while the fields suggest none. */
  unnamed: string;
  /** Told each name the suggestion gives the field. */
  onFollowed?: (name: string) => void;
  /** Told the name a new preset starts from. */
  onNamedNew?: (name: string) => void;
}

export interface PresetChoice<P> {
  /** The preset the form edits: picked from the list, or the one the step stored last. */
  loaded: P | null;
  setLoaded: Dispatch<SetStateAction<P | null>>;
  /** The card shown selected: none while the form is naming a new preset, or differs from the card. */
  selectedId: string | null;
  setSelectedId: Dispatch<SetStateAction<string | null>>;
  /** The form differs from the loaded preset, or has fields of its own: the save panel shows. */
  modified: boolean;
  setModified: Dispatch<SetStateAction<boolean>>;
  /** The save panel names a new preset rather than offering the update. */
  saveAsNew: boolean;
  setSaveAsNew: Dispatch<SetStateAction<boolean>>;
  /** The save panel's name field. */
  name: string;
  setName: Dispatch<SetStateAction<string>>;
  /** A failed save's text, which the step's alert shows; empty while there is none. */
  error: string;
  setError: Dispatch<SetStateAction<string>>;
  /**
   * Stores a record through `save`: the record as stored (whose id is its
   * file), or null once the failure is in the alert. `failed` writes the
   * step's log line and gives the alert's text.
   */
  store: (record: P, save: (record: P) => Promise<P | null | undefined>, failed: (error: unknown) => string) => Promise<P | null>;
  /** The form edits this preset now, unchanged: a card picked, or a new preset just stored. */
  edit: (preset: P) => void;
  /** The save panel names a new preset, starting from this name. */
  startSaveAsNew: (name: string) => void;
}

/**
 * @param suggestion the name the fields suggest, which the name field follows
 * @param form the form's fields: while a new preset is named, any change of
 *   them gives the name field the suggestion again
 */
export function usePresetChoice<P extends { id: string }>(suggestion: NameSuggestion, form: unknown): PresetChoice<P> {
  const [loaded, setLoaded] = useState<P | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [modified, setModified] = useState(false);
  const [saveAsNew, setSaveAsNew] = useState(false);
  const [name, setName] = useState('');
  const [error, setError] = useState('');

  // Of setters alone, so the same each render: a step's memoised handlers may call them.
  const edit = useCallback((preset: P) => {
    setLoaded(preset);
    setSelectedId(preset.id);
    setModified(false);
    setSaveAsNew(false);
    setName('');
  }, []);
  const startSaveAsNew = useCallback((named: string) => {
    setName(named);
    setSaveAsNew(true);
    setSelectedId(null);
  }, []);

  useEffect(() => {
    if (suggestion.text) {
      setName(suggestion.text);
      suggestion.onFollowed?.(suggestion.text);
    }
    // The caller names the fields the suggestion is made of.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, suggestion.inputs);

  useEffect(() => {
    if (!saveAsNew) return;
    const named = suggestion.text || suggestion.unnamed;
    setName(named);
    suggestion.onNamedNew?.(named);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [saveAsNew, form]);

  return {
    loaded,
    setLoaded,
    selectedId,
    setSelectedId,
    modified,
    setModified,
    saveAsNew,
    setSaveAsNew,
    name,
    setName,
    error,
    setError,
    store: async (record, save, failed) => {
      try {
        return storedRecord(record, await save(record));
      } catch (e) {
        setError(failed(e));
        return null;
      }
    },
    edit,
    startSaveAsNew,
  };
}

/** The record the back end stored (whose id is its file), else the one the step built. */
export function storedRecord<P extends { id: string }>(built: P, saved: P | null | undefined): P {
  return saved && typeof saved === 'object' && saved.id ? saved : built;
}

/** Whether a listed preset has this name (case and outer spaces aside) or, when there is one, this key. */
export function presetExists<P extends { name?: string | null }>(presets: readonly P[], name: string, key: string, keyOf: (p: P) => string): boolean {
  const lower = name.trim().toLowerCase();
  return presets.some((p) => (p.name ?? '').trim().toLowerCase() === lower || (!!key && keyOf(p) === key));
}
