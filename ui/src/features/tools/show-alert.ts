// The alert the Tools screen draws for its managers. A module of its own so
// that the managers and their helpers need not import the screen that
// imports them.
import type { AlertType } from '../../components/dialogs';

export type ShowAlert = (message: string, type?: AlertType) => void;
