import { ScreenPlaceholder } from '../../components/ScreenPlaceholder';
import type {
  CameraData,
  FilmData,
  LensesStepInitialData,
  LensesStepResult,
  TransitionDirection,
} from '../../types/wizard';

export interface LensesStepProps {
  photos: string[];
  cameraData: CameraData | null;
  filmData: FilmData | null;
  importMethod: string | null;
  initialData?: LensesStepInitialData;
  transitionDirection: TransitionDirection;
  animateBottomNav: boolean;
  onBack: () => void;
  onComplete: (result: LensesStepResult) => void;
}

export function LensesStep(_props: LensesStepProps) {
  return <ScreenPlaceholder name="Lenses step" />;
}
