// A stand-in for the shell's bridge in component tests: commands answer from
// a table of handlers (a missing name is refused as the shell refuses it),
// every call is recorded, and tests can fire events at the page.
import { vi } from 'vitest';
import type { BridgeEvent, KelvraBridge } from '../lib/bridge';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface MockBridge {
  bridge: KelvraBridge;
  calls: { cmd: string; args: Record<string, unknown> }[];
  handlers: Map<string, Handler>;
  /** Answers `cmd` with the handler's value; a thrown value becomes the rejection. */
  on(cmd: string, handler: Handler): void;
  callsOf(cmd: string): Record<string, unknown>[];
  fire(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  emitted: { event: string; payload: unknown }[];
}

export function installMockBridge(): MockBridge {
  const calls: MockBridge['calls'] = [];
  const handlers = new Map<string, Handler>();
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  const emitted: MockBridge['emitted'] = [];
  let nextId = 1;

  const bridge: KelvraBridge = {
    invoke: vi.fn(async (cmd: string, args?: object) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      const h = handlers.get(cmd);
      if (!h) throw `Command ${cmd} not found`;
      return h(a);
    }),
    listen: vi.fn(async (event: string, handler: (e: BridgeEvent) => void) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        set!.delete(handler);
      };
    }),
    emit: vi.fn(async (event: string, payload?: unknown) => {
      emitted.push({ event, payload });
    }),
    convertFileSrc: (path: string) => `asset://localhost/${encodeURIComponent(path)}`,
  };
  window.__KELVRA__ = bridge;

  return {
    bridge,
    calls,
    handlers,
    emitted,
    on(cmd, handler) {
      handlers.set(cmd, handler);
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    fire(event, payload) {
      for (const l of [...(listeners.get(event) ?? [])]) l({ event, id: nextId++, payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
}

export function removeMockBridge(): void {
  delete window.__KELVRA__;
}
