// The form side every preset manager shares: the fields as typed, the
// preset under edit, the user's own name and icon, and the save that refuses
// a second preset of the same item, stamps the record, stores it, reloads the
// list and starts afresh. Each manager keeps its own fields, checks and
// record.
import { useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { nowStamp, type PresetKindSingular } from './labels';
import { scrollToolsToTop } from './scroll';
import type { ShowAlert } from './show-alert';
import type { ListedPreset, ManagerList } from './useManagerList';

export interface ManagerForm<F> {
  form: F;
  /**
   * The fields as they are now. Handlers read these rather than `form`: two
   * changes in one frame (a field's input, then a click on save) would
   * otherwise see the render before the first.
   */
  latest: () => F;
  setForm: Dispatch<SetStateAction<F>>;
  /** Changes one field of the latest fields. */
  setField: <K extends keyof F>(key: K, value: F[K]) => void;
  /** The stored preset the form edits; null while it adds a new one. */
  editingId: string | null;
  customName: string | null;
  setCustomName: (name: string | null) => void;
  customIcon: string | null;
  setCustomIcon: (icon: string | null) => void;
  /** Back to an empty form that adds a new preset. */
  reset: () => void;
  /** Fills the form from a stored preset and brings the form into view. */
  startEdit: (id: string, fields: F) => void;
  /**
   * While adding: whether a stored preset has this key already, which the
   * alert then names. An empty key matches nothing.
   */
  repeatsStored: (key: string) => boolean;
  /** The record's times: an edit keeps the stored creation time. */
  stamps: () => { created: string; modified: string };
  /**
   * Runs the write, then reloads the list and starts afresh; a failed write
   * leaves the form as it is for another try and says why. True once stored.
   */
  store: (write: () => Promise<unknown>) => Promise<boolean>;
}

export function useManagerForm<F, T extends ListedPreset>(
  kind: PresetKindSingular,
  empty: F,
  list: ManagerList<T>,
  keyOf: (preset: T) => string,
  showAlert: ShowAlert,
): ManagerForm<F> {
  const [form, setForm] = useState<F>(empty);
  const formRef = useRef(form);
  formRef.current = form;
  const [editingId, setEditingId] = useState<string | null>(null);
  const [customName, setCustomName] = useState<string | null>(null);
  const [customIcon, setCustomIcon] = useState<string | null>(null);

  const reset = () => {
    setForm(empty);
    setEditingId(null);
    setCustomName(null);
    setCustomIcon(null);
  };

  return {
    form,
    latest: () => formRef.current,
    setForm,
    setField: (key, value) => setForm({ ...formRef.current, [key]: value }),
    editingId,
    customName,
    setCustomName,
    customIcon,
    setCustomIcon,
    reset,
    startEdit: (id, fields) => {
      setForm(fields);
      setEditingId(id);
      scrollToolsToTop();
    },
    repeatsStored: (key) => {
      if (editingId) return false;
      const match = list.presets.find((p) => keyOf(p) === key);
      if (key === '' || !match) return false;
      showAlert(`A preset for this ${kind} already exists ("${match.name}"). Select it and choose Edit to change it.`, 'warning');
      return true;
    },
    stamps: () => {
      const now = nowStamp();
      const stored = editingId ? list.presets.find((p) => p.id === editingId) : undefined;
      return { created: editingId ? stored?.created || now : now, modified: now };
    },
    store: async (write) => {
      try {
        await write();
        await list.reload();
        reset();
        list.setSelectedId(null);
        return true;
      } catch (error) {
        showAlert(`Failed to ${editingId ? 'update' : 'add'} ${kind}: ${String(error)}`, 'error');
        return false;
      }
    },
  };
}
