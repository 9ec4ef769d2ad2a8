// The camera step's debug lines.
import { logInfo } from '../../lib/log';

export const COMPONENT = 'CameraStep';

export function info(text: string) {
  void logInfo(COMPONENT, text);
}

export const json = (value: unknown) => JSON.stringify(value);
