// The question that "Cancel & Return to Lightroom" asks while photos are
// being written: photos already written have changed on disk, so leaving is
// a stop after the photo in flight, with results for the plug-in, never a
// cancel that tells it nothing.
import { useSyncExternalStore } from 'react';
import { ConfirmModal } from '../../components/dialogs';
import type { RunControl } from './run-control';

export const STOP_TITLE = 'Stop writing?';
export const STOP_CONFIRM = 'Stop & Return to Lightroom';
export const STOP_KEEP = 'Keep Writing';

export function stopMessage(written: number, total: number): string {
  return `${written} of ${total} ${total === 1 ? 'photo is' : 'photos are'} already written.`;
}

export interface StopRunDialogProps {
  control: RunControl;
  open: boolean;
  onClose: () => void;
  onStop: () => void;
}

export function StopRunDialog({ control, open, onClose, onStop }: StopRunDialogProps) {
  // The count goes on while the question is open.
  const run = useSyncExternalStore(control.subscribe, control.snapshot);
  return (
    <ConfirmModal
      open={open}
      onClose={onClose}
      onConfirm={onStop}
      title={STOP_TITLE}
      message={stopMessage(run.written, run.total)}
      confirmText={STOP_CONFIRM}
      cancelText={STOP_KEEP}
      confirmStyle="danger"
    />
  );
}
