// The frame selector keeps its working state in local storage; a new batch
// must never see the previous batch's frames.

export const FRAME_SELECTOR_ITEMS = [
  'filmstrip-lens-assignments',
  'filmstrip-available-lenses',
  'filmstrip-selection',
] as const;

export function clearFrameSelectorState(): void {
  for (const item of FRAME_SELECTOR_ITEMS) {
    try {
      window.localStorage.removeItem(item);
    } catch (error) {
      console.error(`Failed to remove ${item} from local storage:`, error);
    }
  }
}
