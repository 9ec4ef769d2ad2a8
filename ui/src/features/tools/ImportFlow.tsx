// The import flow of one manager: the pending import and its conflict dialog.
import { useCallback, useState } from 'react';
import type { BackupDecision } from '../../types/backend';
import { ImportConflictDialog } from './ImportConflictDialog';
import type { ManagerKind } from './labels';
import type { ShowAlert } from './show-alert';
import { runImport, startImport, type PendingImport } from './transfer';

export interface ImportFlowState {
  pending: PendingImport | null;
  start: () => void;
  cancel: () => void;
  apply: (decisions: BackupDecision[]) => void;
}

export function useImportFlow(kind: ManagerKind, showAlert: ShowAlert, reload: () => Promise<void>): ImportFlowState {
  const [pending, setPending] = useState<PendingImport | null>(null);
  const start = useCallback(() => {
    void startImport(kind, showAlert, reload).then((p) => {
      if (p) setPending(p);
    });
  }, [kind, showAlert, reload]);
  const cancel = useCallback(() => setPending(null), []);
  const apply = useCallback(
    (decisions: BackupDecision[]) => {
      const p = pending;
      setPending(null);
      if (p) void runImport(kind, p.path, decisions, showAlert, reload);
    },
    [kind, pending, showAlert, reload],
  );
  return { pending, start, cancel, apply };
}

const NONE: never[] = [];

export function ImportFlow({ flow }: { flow: ImportFlowState }) {
  return (
    <ImportConflictDialog
      open={flow.pending !== null}
      conflicts={flow.pending?.conflicts ?? NONE}
      invalid={flow.pending?.invalid ?? NONE}
      onCancel={flow.cancel}
      onApply={flow.apply}
    />
  );
}
