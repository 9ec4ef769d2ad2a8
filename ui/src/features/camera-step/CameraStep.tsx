import { ScreenPlaceholder } from '../../components/ScreenPlaceholder';
import type { CameraStepResult, TransitionDirection } from '../../types/wizard';

export interface CameraStepProps {
  photos: string[];
  importMethod: string | null;
  /** The film data's format, which narrows the camera list. */
  selectedFilmFormat: string | null;
  initialData?: { manufacturer: string; model: string; serial: string };
  transitionDirection: TransitionDirection;
  onBack: () => void;
  onComplete: (camera: CameraStepResult) => void;
}

export function CameraStep(_props: CameraStepProps) {
  return <ScreenPlaceholder name="Camera step" />;
}
