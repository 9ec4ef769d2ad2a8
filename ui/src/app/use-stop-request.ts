// The back end asks the page to stop the apply run: the window's close
// button was pressed, or the system asked the app to end (a session that
// closes, a signal). The close button puts the question "Cancel & Return to
// Lightroom" puts while photos are being written; the system's request
// stops the run after the photo in flight, and the run writes its results
// before the app ends. Outside a run both end the app as before.
import { useEffect, useRef } from 'react';
import { listenEvent } from '../lib/bridge';

export const STOP_REQUEST_EVENT = 'stop-requested';

export interface StopRequest {
  reason: 'close' | 'signal';
  /** For a signal: what asked the app to end ("the system asked the app to end (SIGTERM)"). */
  why?: string;
}

export interface StopRequestHandlers {
  /** A run is under way; `stopping` once a stop was asked for. */
  run: () => { active: boolean; stopping: boolean };
  /** Puts the stop question. */
  ask: () => void;
  /** Stops the run after the photo in flight, then ends the app; `why` says what asked for it. */
  stop: (why: string) => void;
  /** Ends the app. */
  exit: () => void;
}

export function useStopRequest(handlers: StopRequestHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    listenEvent<StopRequest>(STOP_REQUEST_EVENT, (request) => {
      const h = latest.current;
      const run = h.run();
      if (!run.active) h.exit();
      else if (run.stopping) return;
      else if (request?.reason === 'close') h.ask();
      else h.stop(request?.why || 'the system asked the app to end');
    })
      .then((stop) => {
        if (gone) stop();
        else unlisten = stop;
      })
      .catch((error) => console.error(`Listening for ${STOP_REQUEST_EVENT} failed:`, error));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
}
