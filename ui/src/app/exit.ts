import { closeWindow, destroyWindow, exitApp } from '../lib/commands';

// When the back end can't be asked to exit, closing the window is the next
// best way out; each way is tried only when the one before it failed.
const WAYS_OUT: [string, () => Promise<void> | void][] = [
  ['exit_app', exitApp],
  ['Closing the window', closeWindow],
  ['Destroying the window', destroyWindow],
  ['window.close', () => window.close()],
];

export async function exitApplication(): Promise<void> {
  for (const [what, way] of WAYS_OUT) {
    try {
      await way();
      return;
    } catch (error) {
      console.error(`${what} failed:`, error);
    }
  }
}
