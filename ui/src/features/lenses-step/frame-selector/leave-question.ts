// What "← Back" in the frame selector asks before it drops the lens work:
// the lenses step keeps no way back to a list once the frame selector
// closes, so the frames' lenses and the batch lens list are lost.

export const LEAVE_TITLE = 'Discard the lens work?';
export const LEAVE_STAY = 'Stay';
export const LEAVE_CONFIRM = 'Discard & Go Back';

/** Whether going back loses anything: a frame with a lens, or a lens in the list. */
export function hasLensWork(assigned: number, lenses: number): boolean {
  return assigned > 0 || lenses > 0;
}

/** "Going back drops the lenses of 3 of 36 frames and the 2 lenses in the list." */
export function leaveMessage(assigned: number, frames: number, lenses: number): string {
  const parts: string[] = [];
  if (assigned > 0) {
    parts.push(`${assigned === 1 ? 'the lens' : 'the lenses'} of ${assigned} of ${frames} ${frames === 1 ? 'frame' : 'frames'}`);
  }
  if (lenses > 0) parts.push(lenses === 1 ? 'the lens in the list' : `the ${lenses} lenses in the list`);
  return `Going back drops ${parts.join(' and ')}.`;
}
