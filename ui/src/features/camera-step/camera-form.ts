// The camera step's form: as a picked preset fills it, and what it hands on.
import type { CameraPreset } from '../../types/backend';
import type { CameraStepResult } from '../../types/wizard';
import { fallbackFrameSizes } from './camera-formats';

export interface CameraForm {
  manufacturer: string;
  model: string;
  serial: string;
  camera_type: string;
  supported_frame_sizes: string[];
}

/** The form as a picked preset fills it: no format reads as 35 mm, no frame sizes as the format's usual ones. */
export function cameraFormFromPreset(preset: CameraPreset): CameraForm {
  const type = preset.film_format || '35mm';
  const sizes = Array.isArray(preset.supported_frame_sizes) ? preset.supported_frame_sizes : [];
  return {
    manufacturer: preset.manufacturer ?? '',
    model: preset.model ?? '',
    serial: preset.serial ?? '',
    camera_type: type,
    supported_frame_sizes: sizes.length === 0 ? fallbackFrameSizes(type) : sizes,
  };
}

/** What "Continue to Lenses →" hands on: the camera itself (the root keeps manufacturer, model and serial). */
export function cameraStepResult(form: CameraForm): CameraStepResult {
  return { manufacturer: form.manufacturer, model: form.model, serial: form.serial };
}
