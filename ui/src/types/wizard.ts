// Records the page keeps for itself while a batch moves through the wizard.
// They never reach the back end as they are.

export type AppMode = 'helper' | 'camera' | 'film' | 'lens' | 'settings' | (string & {});

export type WizardStep = 'signin' | 'method' | 'film' | 'camera' | 'lenses' | 'review';

export type TransitionDirection = 'forward' | 'backward';

/** What the wizard hands each of its steps, with what the step hands back. */
export interface WizardStepProps<Result> {
  photos: string[];
  importMethod: string | null;
  transitionDirection: TransitionDirection;
  onBack: () => void;
  onComplete: (result: Result) => void;
}

/** What the film step hands on: the form's five texts, possibly empty. */
export interface FilmData {
  manufacturer: string;
  film_name: string;
  iso: string;
  format: string;
  film_stock_type: string;
}

/** What the root keeps from the camera step. */
export interface CameraData {
  make: string;
  model: string;
  serial: string;
}

/** What the camera step hands on: its form (the root keeps manufacturer, model and serial). */
export interface CameraStepResult {
  manufacturer: string;
  model: string;
  serial?: string | null;
  film_format?: string | null;
  supported_frame_sizes?: string[];
}

export type LensMode = 'none' | 'single' | 'multiple';

/** One lens of the batch as the root keeps it between the lenses step and the review. */
export interface LensDataEntry {
  make: string;
  model: string;
  focal_length: string;
  focal_min: string;
  focal_max?: string;
  aperture: string;
  aperture_max: string;
  aperture_min?: string;
  serial: string;
  preset_name?: string;
  photos: string[];
}

export interface SingleLens {
  name: string;
  lensName: string;
  manufacturer: string;
  model: string;
  focalMin: string;
  focalMax: string;
  focalLength: string;
  focalLengthMin: string;
  focalLengthMax: string;
  apertureMax: string;
  apertureMin: string;
  maxAperture: string;
  lensSerial: string;
  presetName?: string;
}

/**
 * One entry of the batch lens list (all values text). Entries handed in by
 * callers may use the other spellings below for the same values; readers
 * accept each of them.
 */
export interface BatchLens {
  id?: string;
  name?: string;
  lens_name?: string;
  manufacturer?: string;
  model?: string;
  focalMin?: string;
  focalMax?: string;
  apertureMax?: string;
  apertureMin?: string;
  lensSerial?: string;
  icon?: string;
  // Other spellings: the manufacturer, the name, the shortest and longest
  // focal lengths, the widest aperture, the aperture at the long end, the serial.
  make?: string;
  lensName?: string;
  focalLengthMin?: string;
  focal_min?: string;
  focalLength?: string;
  focal_length?: string;
  focalLengthMax?: string;
  focal_max?: string;
  aperture_max?: string;
  maxAperture?: string;
  aperture_min?: string;
  lens_serial?: string;
}

/** Frame index (decimal text as a JSON key) to a copy of the lens on that frame. */
export type LensAssignments = Record<string, BatchLens | string>;

export interface LensesStepResult {
  mode: LensMode;
  singleLens?: SingleLens;
  availableLenses: BatchLens[];
  lensAssignments: LensAssignments;
}

export interface LensesStepInitialData {
  mode?: LensMode;
  singleLens?: Partial<SingleLens>;
  availableLenses?: BatchLens[];
  lensAssignments?: LensAssignments;
}

export interface ReviewSingleLens {
  name: string;
  manufacturer: string;
  model: string;
  focalMin: string;
  focalMax?: string;
  focalLength: string;
  apertureMax: string;
  apertureMin?: string;
  lensSerial: string;
}

export interface ReviewLens {
  id: string;
  lens_name: string;
  manufacturer: string;
  focal_min: string;
  focal_max?: string;
  aperture_max: string;
  aperture_min?: string;
  lens_serial: string;
}

export type ReviewLensData =
  | { mode: 'none' }
  | { mode: 'single'; singleLens: ReviewSingleLens }
  | { mode: 'multiple'; availableLenses: ReviewLens[]; lensAssignments: Record<string, string> };

export type DateMode = 'today' | 'file_creation' | 'custom_date' | 'per_frame';

export interface DateSettings {
  dateValue: DateMode;
  customDateValue: string;
  frameDates?: Record<string, string>;
}

export interface DestinationSettings {
  destinationType: 'overwrite';
  dateValue: DateMode;
  customDateValue: string;
}
