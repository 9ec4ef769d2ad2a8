// The two dialogs every section of the settings screen may raise: a message
// (an outcome, a warning) and a question before a removal or a clearing.
// The screen holds them, so that a section's outcome still shows when the
// user has gone to another tab before it came.
import { useCallback, useState } from 'react';
import { AlertModal, ConfirmModal } from '../../components/dialogs';

export type MessageKind = 'success' | 'error' | 'warning' | 'info';

export interface Question {
  title: string;
  message: string;
  confirmText: string;
  onConfirm: () => void;
}

export type Notify = (kind: MessageKind, text: string) => void;
export type Ask = (question: Question) => void;

const TITLES: Record<MessageKind, string> = { success: 'Success', error: 'Error', warning: 'Warning', info: 'Info' };

export interface SettingsDialogs {
  notify: Notify;
  ask: Ask;
  question: Question | null;
  closeQuestion: () => void;
  message: { kind: MessageKind; text: string } | null;
  closeMessage: () => void;
}

export function useSettingsDialogs(): SettingsDialogs {
  const [question, setQuestion] = useState<Question | null>(null);
  const [message, setMessage] = useState<{ kind: MessageKind; text: string } | null>(null);
  const notify = useCallback<Notify>((kind, text) => setMessage({ kind, text }), []);
  return {
    notify,
    ask: setQuestion,
    question,
    closeQuestion: () => setQuestion(null),
    message,
    closeMessage: () => setMessage(null),
  };
}

export function SettingsDialogsView({ dialogs }: { dialogs: SettingsDialogs }) {
  const { question, message } = dialogs;
  return (
    <>
      <ConfirmModal
        open={question !== null}
        onClose={dialogs.closeQuestion}
        onConfirm={() => question?.onConfirm()}
        title={question?.title ?? ''}
        message={question?.message ?? ''}
        confirmText={question?.confirmText}
        cancelText="Cancel"
        confirmStyle="danger"
      />
      <AlertModal
        open={message !== null}
        onClose={dialogs.closeMessage}
        title={message ? TITLES[message.kind] : ''}
        message={message?.text ?? ''}
        type={message?.kind ?? 'info'}
      />
    </>
  );
}
