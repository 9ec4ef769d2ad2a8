import { ScreenPlaceholder } from '../../components/ScreenPlaceholder';
import type {
  CameraData,
  DateSettings,
  DestinationSettings,
  FilmData,
  ReviewLensData,
  TransitionDirection,
} from '../../types/wizard';

export interface ReviewStepProps {
  photos: string[];
  filmData: FilmData;
  cameraData: CameraData;
  lensData: ReviewLensData;
  destinationSettings: DestinationSettings;
  dateSettings: DateSettings;
  onDateSettingsChange: (settings: DateSettings) => void;
  transitionDirection: TransitionDirection;
  helperMode: boolean;
  sessionId: string | null;
  outputDir: string | null;
  onBack: () => void;
  /** Ends the batch (after the results are written). */
  onComplete: () => void;
  /** Removes the batch lock file once. */
  onReleaseLock: () => Promise<void>;
}

export function ReviewStep(_props: ReviewStepProps) {
  return <ScreenPlaceholder name="Review step" />;
}
