// What the lenses step's own modes, the mode choice and the single-lens form,
// have in common.
import type { ReactNode } from 'react';

/** What each of the step's own modes is given. */
export interface LensModeProps {
  header: ReactNode;
  photoCount: number;
  bottomClass: string;
  onMultiple: () => void;
  onBack: () => void;
}
