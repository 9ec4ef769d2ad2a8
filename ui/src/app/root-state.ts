// The root's state in one reducer. Timers and event callbacks run between
// awaits and must see the values of now, not those of an old render, so the
// store keeps one ref to the latest state and updates it as each action is
// dispatched.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Manifest, UpdateCheckResult } from '../types/backend';
import type {
  AppMode,
  CameraData,
  CameraStepResult,
  DateSettings,
  FilmData,
  TransitionDirection,
  WizardStep,
} from '../types/wizard';
import { initialDateSettings } from './dates';
import type { LensData } from './lens-handover';
import { isRawAlertText, proprietaryRawPaths, rawAlertText } from './raw-files';

export const EMPTY_MANIFEST_TEXT = 'Manifest loaded but empty or invalid';
export const POLL_MAX_ATTEMPTS = 30;
export const GIVE_UP_TEXT = `Failed to load manifest after ${POLL_MAX_ATTEMPTS} attempts.\n\nPlease try the 'Try Loading Manifest Again' button.`;

/** Modes that show one screen instead of the batch wizard. */
export const SCREEN_MODES: ReadonlySet<string> = new Set(['camera', 'film', 'lens', 'settings']);

export const NO_LENS_DATA: LensData = { mode: 'single', entries: [] };

export interface RootState {
  appMode: AppMode;
  step: WizardStep;
  /**
   * The step that a sign-out interrupted. The wizard stays as it was under
   * the sign-in screen, and signing in brings the user back to it.
   */
  resumeStep: WizardStep | null;
  direction: TransitionDirection;
  signInPassed: boolean;
  startupCheckDone: boolean;
  notice: string | null;
  manifest: Manifest | null;
  eventManifestPath: string | null;
  errorText: string | null;
  loading: boolean;
  lockReleased: boolean;
  filmData: FilmData | null;
  cameraData: CameraData | null;
  lensData: LensData;
  /** Whether the lenses step has been completed for this batch. */
  lensChosen: boolean;
  importMethod: string | null;
  updateResult: UpdateCheckResult | null;
  updateDismissed: boolean;
  dateSettings: DateSettings;
  stopPolling: boolean;
}

export function initialRootState(): RootState {
  return {
    appMode: 'helper',
    step: 'signin',
    resumeStep: null,
    direction: 'forward',
    signInPassed: false,
    startupCheckDone: false,
    notice: null,
    manifest: null,
    eventManifestPath: null,
    errorText: null,
    loading: true,
    lockReleased: false,
    filmData: null,
    cameraData: null,
    lensData: NO_LENS_DATA,
    lensChosen: false,
    importMethod: null,
    updateResult: null,
    updateDismissed: false,
    dateSettings: initialDateSettings(),
    stopPolling: false,
  };
}

export type RootAction =
  | { type: 'loadStarted' }
  | { type: 'manifestLoaded'; manifest: Manifest }
  | { type: 'loadFailed'; text: string }
  | { type: 'pollingStopped'; giveUp: boolean }
  | { type: 'eventPath'; path: string }
  | { type: 'retry' }
  | { type: 'startupChecked'; notice: string | null }
  | { type: 'signedOut'; notice: string }
  | { type: 'signedIn' }
  | { type: 'next' }
  | { type: 'back' }
  | { type: 'methodChosen'; method: string }
  | { type: 'filmDone'; film: FilmData }
  | { type: 'cameraDone'; camera: CameraData }
  | { type: 'lensesDone'; lensData: LensData }
  | { type: 'lockReleased' }
  | { type: 'updateChecked'; result: UpdateCheckResult }
  | { type: 'updateDismissed' }
  | { type: 'dateSettings'; settings: DateSettings };

const NEXT: Partial<Record<WizardStep, WizardStep>> = {
  method: 'film',
  film: 'camera',
  camera: 'lenses',
  lenses: 'review',
};
const PREVIOUS: Partial<Record<WizardStep, WizardStep>> = {
  review: 'lenses',
  lenses: 'camera',
  camera: 'film',
  film: 'method',
};

/** What the root keeps of the camera step's result. */
export function cameraDataFromStep(camera: CameraStepResult): CameraData {
  return { make: camera.manufacturer ?? '', model: camera.model ?? '', serial: camera.serial ?? '' };
}

export function hasPhotos(manifest: Manifest | null): manifest is Manifest {
  return !!manifest && Array.isArray(manifest.photos) && manifest.photos.length > 0;
}

/**
 * The batch's photos, each file once, in the order of its first entry. The
 * plug-in lists a file twice for a virtual copy of it; that is still one
 * photo, with one set of metadata, so it is one frame and one write.
 */
export function uniquePhotoPaths(manifest: Manifest | null): string[] {
  if (!hasPhotos(manifest)) return [];
  return [...new Set(manifest.photos.map((p) => p.path))];
}

/**
 * The raw-file alert ends the session: once it is up over the wizard, no
 * later load, retry or failure changes the batch under it or takes it away.
 */
export function rawAlertUp(state: RootState): boolean {
  return state.appMode === 'helper' && isRawAlertText(state.errorText);
}

/** What a loaded manifest does to the state: its mode, a new batch, or the empty-manifest text. */
export function applyManifest(state: RootState, m: Manifest): RootState {
  const mode = m.mode ?? '';
  const appMode = mode ? mode : state.appMode;
  if (SCREEN_MODES.has(mode)) {
    return { ...state, appMode, lockReleased: false, manifest: m, errorText: null, loading: false, stopPolling: true };
  }
  if (hasPhotos(m)) {
    const raws = proprietaryRawPaths(uniquePhotoPaths(m));
    return {
      ...state,
      appMode,
      filmData: null,
      cameraData: null,
      lensData: NO_LENS_DATA,
      lensChosen: false,
      importMethod: null,
      direction: 'forward',
      step: state.signInPassed ? 'method' : 'signin',
      resumeStep: null,
      errorText: raws.length > 0 ? rawAlertText(raws) : null,
      lockReleased: false,
      manifest: m,
      loading: false,
      stopPolling: true,
    };
  }
  return { ...state, appMode, errorText: EMPTY_MANIFEST_TEXT, loading: false };
}

export function rootReducer(state: RootState, action: RootAction): RootState {
  switch (action.type) {
    case 'loadStarted':
      return { ...state, loading: true, errorText: isRawAlertText(state.errorText) ? state.errorText : null };
    case 'manifestLoaded':
      return rawAlertUp(state) ? state : applyManifest(state, action.manifest);
    case 'loadFailed':
      return {
        ...state,
        errorText: isRawAlertText(state.errorText) ? state.errorText : action.text,
        loading: state.stopPolling ? false : state.loading,
      };
    case 'pollingStopped':
      return {
        ...state,
        stopPolling: true,
        loading: false,
        errorText: action.giveUp && !rawAlertUp(state) ? GIVE_UP_TEXT : state.errorText,
      };
    case 'eventPath':
      return { ...state, eventManifestPath: action.path };
    case 'retry':
      return rawAlertUp(state) ? state : { ...state, errorText: null };
    case 'startupChecked':
      return {
        ...state,
        notice: action.notice ?? state.notice,
        startupCheckDone: true,
        signInPassed: true,
        step: 'method',
      };
    case 'signedOut':
      return {
        ...state,
        notice: action.notice,
        signInPassed: false,
        step: 'signin',
        resumeStep: state.step === 'signin' ? state.resumeStep : state.step,
      };
    case 'signedIn':
      return {
        ...state,
        notice: null,
        signInPassed: true,
        direction: 'forward',
        step: hasPhotos(state.manifest) && state.resumeStep ? state.resumeStep : 'method',
        resumeStep: null,
      };
    case 'next':
      return { ...state, direction: 'forward', step: NEXT[state.step] ?? state.step };
    case 'back':
      return { ...state, direction: 'backward', step: PREVIOUS[state.step] ?? state.step };
    case 'methodChosen':
      return rootReducer({ ...state, importMethod: action.method }, { type: 'next' });
    case 'filmDone':
      return rootReducer({ ...state, filmData: action.film }, { type: 'next' });
    case 'cameraDone':
      return rootReducer({ ...state, cameraData: action.camera }, { type: 'next' });
    case 'lensesDone':
      return rootReducer({ ...state, lensData: action.lensData, lensChosen: true }, { type: 'next' });
    case 'lockReleased':
      return { ...state, lockReleased: true };
    case 'updateChecked':
      return { ...state, updateResult: action.result };
    case 'updateDismissed':
      return { ...state, updateDismissed: true };
    case 'dateSettings':
      return { ...state, dateSettings: action.settings };
  }
}

export type Dispatch = (action: RootAction) => void;

export interface RootStore {
  state: RootState;
  /** The state as of the last dispatch, for timers and callbacks. */
  latest: { readonly current: RootState };
  /** Stable; an action dispatched after the root has gone changes nothing. */
  dispatch: Dispatch;
  /** False once the root has gone, so that late replies and timers leave it alone. */
  mounted: { readonly current: boolean };
}

/** The reducer with its one ref to the latest state. */
export function useRootStore(): RootStore {
  const [state, setState] = useState(initialRootState);
  const latest = useRef(state);
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const dispatch = useCallback<Dispatch>((action) => {
    if (!mounted.current) return;
    latest.current = rootReducer(latest.current, action);
    setState(latest.current);
  }, []);
  return { state, latest, dispatch, mounted };
}
