// The one place that touches the native bridge the shell injects into the
// page. Everything else goes through the functions below.

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface KelvraBridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __KELVRA__?: KelvraBridge;
  }
}

/** Rejection text when the page runs outside the application window. */
export const NO_BRIDGE = 'Native bridge not available';

function bridge(): KelvraBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__KELVRA__;
}

/**
 * Calls a command by name. Adds nothing and catches nothing: the promise
 * rejects with the back end's or the shell's plain text.
 */
export function invokeCommand<T = unknown>(name: string, args: object = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return b.invoke(name, args) as Promise<T>;
}

/** Listens to a named event; resolves to the function that stops listening. */
export function listenEvent<T = unknown>(
  event: string,
  handler: (payload: T, e: BridgeEvent<T>) => void,
): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return b.listen(event, (e) => handler(e.payload as T, e as BridgeEvent<T>));
}

export function emitEvent(event: string, payload?: unknown): Promise<void> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return b.emit(event, payload);
}

/** A local file path as a URL the web view may load (asset protocol). */
export function convertFileSrc(path: string): string {
  const b = bridge();
  if (!b) return '';
  return b.convertFileSrc(path);
}
