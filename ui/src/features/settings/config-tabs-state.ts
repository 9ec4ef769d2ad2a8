// What the user has under way in the Film Settings and Camera Settings tabs.
import { useState } from 'react';

export type FilmKind = 'film-type' | 'film-format';

/** An inline editor's texts: the stored value it edits, and the value and label as typed. */
export interface Editing {
  original: string;
  value: string;
  label: string;
}

export type FilmEditing = Editing & { kind: FilmKind };
export type FrameEditing = Editing & { format: string };

/**
 * What the user has under way in the two tabs: the film subtab, the typed
 * add texts and the open inline editors. The settings screen holds it, so
 * that switching to another tab and back keeps it.
 */
export function useConfigTabsState() {
  const [subtab, setSubtab] = useState<FilmKind>('film-type');
  // One add text for both film subtabs, one editor for both kinds.
  const [filmAddText, setFilmAddText] = useState('');
  const [filmEditing, setFilmEditing] = useState<FilmEditing | null>(null);
  // One add text per film format.
  const [frameAddTexts, setFrameAddTexts] = useState<Record<string, string>>({});
  const [frameEditing, setFrameEditing] = useState<FrameEditing | null>(null);
  return {
    film: { subtab, setSubtab, addText: filmAddText, setAddText: setFilmAddText, editing: filmEditing, setEditing: setFilmEditing },
    camera: { addTexts: frameAddTexts, setAddTexts: setFrameAddTexts, editing: frameEditing, setEditing: setFrameEditing },
  };
}

export type ConfigTabsState = ReturnType<typeof useConfigTabsState>;

