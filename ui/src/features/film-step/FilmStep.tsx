import { ScreenPlaceholder } from '../../components/ScreenPlaceholder';
import type { FilmData, TransitionDirection } from '../../types/wizard';

export interface FilmStepProps {
  photos: string[];
  importMethod: string | null;
  initialData: FilmData | null;
  transitionDirection: TransitionDirection;
  onBack: () => void;
  onComplete: (film: FilmData) => void;
}

export function FilmStep(_props: FilmStepProps) {
  return <ScreenPlaceholder name="Film step" />;
}
