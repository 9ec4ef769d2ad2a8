import { closeWindow, destroyWindow, exitApp } from '../lib/commands';

/**
 * Ends the application. When the back end can't be asked, closing the
 * window is the next best way out; each fallback runs only when the one
 * before it failed.
 */
export async function exitApplication(): Promise<void> {
  try {
    await exitApp();
    return;
  } catch (error) {
    console.error('exit_app failed:', error);
  }
  try {
    await closeWindow();
    return;
  } catch (error) {
    console.error('Closing the window failed:', error);
  }
  try {
    await destroyWindow();
    return;
  } catch (error) {
    console.error('Destroying the window failed:', error);
  }
  try {
    window.close();
  } catch (error) {
    console.error('window.close failed:', error);
  }
}
