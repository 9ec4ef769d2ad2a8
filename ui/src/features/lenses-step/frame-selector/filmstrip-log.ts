// The frame selector's lines in the debug log, each under the screen's name.
import { logDebug } from '../../../lib/log';

export const filmstripLog = (message: string) => void logDebug(`FilmstripPage: ${message}`);
