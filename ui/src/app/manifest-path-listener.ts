// The "manifest-path" listener, registered as the page's script starts and
// before the first render. The shell keeps an event that went out before
// anyone listened and hands it to the first listener of its name; this one
// holds such paths until the root is there to load them.
import { listenEvent } from '../lib/bridge';

type Consumer = (path: string) => void;

let listening = false;
let unlisten: (() => void) | undefined;
/** Bumped by each stop, so that a listener still being registered is dropped once it arrives. */
let generation = 0;
let consumer: Consumer | null = null;
const held: string[] = [];

/** Starts listening, once; paths that arrive with nobody to take them are held. */
export function listenForManifestPath(): void {
  if (listening) return;
  listening = true;
  const mine = generation;
  listenEvent<string>('manifest-path', (path) => {
    if (consumer) consumer(path);
    else held.push(path);
  })
    .then((stop) => {
      if (mine === generation) unlisten = stop;
      else stop();
    })
    .catch((error) => {
      if (mine === generation) listening = false;
      console.error('Listening for manifest-path failed:', error);
    });
}

/**
 * Hands every held path, then each later one, to `take`. Returns the undo,
 * which also stops listening: the root that consumes the paths lives as
 * long as the page.
 */
export function consumeManifestPaths(take: Consumer): () => void {
  listenForManifestPath();
  consumer = take;
  for (const path of held.splice(0)) take(path);
  return () => {
    if (consumer !== take) return;
    consumer = null;
    generation += 1;
    listening = false;
    held.length = 0;
    unlisten?.();
    unlisten = undefined;
  };
}
