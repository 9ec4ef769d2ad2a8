// Deleting the selected preset of a manager: the question, the command, the
// reload and the alert. The camera manager keeps its dialog open when the
// delete fails; the film and lens managers close theirs before it runs.
import { useState } from 'react';
import type { ShowAlert } from './show-alert';
import { capitalised, type PresetKindSingular } from './labels';
import type { ListedPreset, ManagerList } from './useManagerList';

export interface PresetDelete {
  open: boolean;
  message: string;
  ask: () => void;
  close: () => void;
  confirm: () => Promise<void>;
}

export function usePresetDelete<T extends ListedPreset>(
  kind: PresetKindSingular,
  list: ManagerList<T>,
  remove: (id: string) => Promise<void>,
  showAlert: ShowAlert,
): PresetDelete {
  const [state, setState] = useState({ open: false, message: '' });
  const close = () => setState({ open: false, message: '' });
  return {
    ...state,
    ask: () => {
      const p = list.selected;
      if (p) setState({ open: true, message: `Delete ${kind} "${p.name}"?` });
    },
    close,
    confirm: async () => {
      const id = list.selectedId;
      if (!id) return;
      try {
        await remove(id);
        await list.reload();
        list.setSelectedId(null);
        close();
        showAlert(`${capitalised(kind)} deleted successfully`, 'success');
      } catch (error) {
        showAlert(`Failed to delete ${kind}: ${String(error)}`, 'error');
      }
    },
  };
}
