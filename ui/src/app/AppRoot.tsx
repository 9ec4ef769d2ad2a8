// The page's root: it receives the batch from the back end, picks the screen
// by the manifest's mode, runs the wizard's steps, keeps the batch's lock
// file alive and ends the batch by finishing, cancelling or exiting.
//
// The state lives in one reducer (root-state.ts); each long-running concern
// is a hook of its own. Values handed to the steps are derived once per
// change of their inputs, so that a step's effects keyed on them (previews,
// the frame selector) don't start over on every render of the root.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { AlertModal } from '../components/dialogs';
import { BuildStamp } from '../components/BuildStamp';
import { cleanupManifestArtifacts } from '../lib/commands';
import type {
  AppMode,
  CameraStepResult,
  DateSettings,
  DestinationSettings,
  FilmData,
  LensesStepResult,
} from '../types/wizard';
import { CameraStep } from '../features/camera-step/CameraStep';
import { FilmStep } from '../features/film-step/FilmStep';
import { LensesStep } from '../features/lenses-step/LensesStep';
import { ReviewStep } from '../features/review/ReviewStep';
import { createRunControl } from '../features/review/run-control';
import { StopRunDialog } from '../features/review/StopRunDialog';
import { useReviewTestRoute } from '../features/review/test-route';
import { SettingsScreen } from '../features/settings/SettingsScreen';
import { SignInScreen } from '../features/sign-in/SignInScreen';
import { ToolsScreen, type ToolsMode } from '../features/tools/ToolsScreen';
import { UpdateBanner } from '../features/update-notice/UpdateBanner';
import { AppHeader } from './AppHeader';
import { clearFrameSelectorState } from './batch-storage';
import { exitApplication } from './exit';
import { lensDataFromStep, lensesStepInitialData, reviewLensData } from './lens-handover';
import { MethodStep } from './MethodStep';
import { RAW_ALERT_TITLE } from './raw-files';
import { cameraDataFromStep, hasPhotos, rawAlertUp, uniquePhotoPaths, useRootStore } from './root-state';
import { useAccountGate } from './use-account-gate';
import { useLockHeartbeat } from './use-lock-heartbeat';
import { useStopRequest } from './use-stop-request';
import { useLoadBatch, useManifestArrival } from './use-manifest-arrival';
import { useStartupUpdateCheck } from './use-update-check';
import { WaitingScreen } from './WaitingScreen';

export { EMPTY_MANIFEST_TEXT, GIVE_UP_TEXT, POLL_MAX_ATTEMPTS } from './root-state';
export { NO_MANIFEST_PATH, POLL_FIRST_DELAY_MS, POLL_RETRY_DELAY_MS } from './use-manifest-arrival';
export { LOCK_HEARTBEAT_MS } from './use-lock-heartbeat';
export { ACCOUNT_RECHECK_MS, SIGNED_OUT_NOTICE } from './use-account-gate';

export const INSTALLER_EXIT_DELAY_MS = 800;
export const INSTALL_NOW_HINT = 'The installer will open and this window will close so the update can replace it.';
export const INSTALL_LATER_HINT = 'Finish or cancel this batch first. The installer is saved in your Downloads folder.';

const NO_PHOTOS: string[] = [];

function toolsMode(mode: AppMode): ToolsMode {
  return mode === 'film' || mode === 'lens' ? (mode as ToolsMode) : 'camera';
}

export function AppRoot() {
  const store = useRootStore();
  const { state, latest, dispatch } = store;

  // The frame selector's working state belongs to one batch; a page that
  // starts has none.
  useEffect(() => clearFrameSelectorState(), []);

  const loadBatch = useLoadBatch(store);
  useManifestArrival(store, loadBatch);
  const onSignedIn = useAccountGate(store, loadBatch);
  const releaseLock = useLockHeartbeat(store);
  const update = useStartupUpdateCheck(store);

  const finish = useCallback(async () => {
    clearFrameSelectorState();
    await releaseLock();
    await exitApplication();
  }, [releaseLock]);

  // The apply run, as far as leaving goes: while it writes photos, Cancel
  // asks first and then stops it after the photo in flight.
  const runControl = useMemo(createRunControl, []);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const stopControl = useCallback(() => cancelButton.current, []);
  const [stopAsked, setStopAsked] = useState(false);

  const cancel = useCallback(async () => {
    clearFrameSelectorState();
    const path = latest.current.eventManifestPath;
    if (path) {
      try {
        await cleanupManifestArtifacts(path);
      } catch (error) {
        console.error('Failed to clean up manifest artifacts:', error);
      }
    }
    await releaseLock();
    await exitApplication();
  }, [latest, releaseLock]);

  const onFinish = useCallback(() => void finish(), [finish]);
  const onCancel = useCallback(() => {
    const run = runControl.snapshot();
    if (run.stopping) return;
    if (run.active) {
      setStopAsked(true);
      return;
    }
    void cancel();
  }, [cancel, runControl]);
  // The photos written have changed on disk: the run writes its results
  // before the app ends, so this is a finish, not a cancel. Results that
  // could not be written keep the window open with the run's error.
  const stopAndReturn = useCallback(
    async (why?: string) => {
      if (await runControl.stop(why)) await finish();
    },
    [runControl, finish],
  );
  const onStopRun = useCallback(() => void stopAndReturn(), [stopAndReturn]);
  // The window's close button and the system's request to end, from the back end.
  useStopRequest({
    run: runControl.snapshot,
    ask: () => setStopAsked(true),
    stop: (why) => {
      setStopAsked(false);
      void stopAndReturn(why);
    },
    exit: () => void exitApplication(),
  });
  const onKeepWriting = useCallback(() => setStopAsked(false), []);
  const goBack = useCallback(() => dispatch({ type: 'back' }), [dispatch]);
  const onRetry = useCallback(() => {
    dispatch({ type: 'retry' });
    loadBatch(null).catch((error) => console.error('Manifest load failed:', error));
  }, [dispatch, loadBatch]);
  const onInstallerOpened = useCallback(() => {
    setTimeout(() => {
      if (latest.current.appMode === 'helper') void cancel();
      else void finish();
    }, INSTALLER_EXIT_DELAY_MS);
  }, [latest, cancel, finish]);

  const { manifest, lensData, dateSettings, cameraData } = state;
  const photos = useMemo(() => (hasPhotos(manifest) ? uniquePhotoPaths(manifest) : NO_PHOTOS), [manifest]);
  // Every entry of the manifest, a file listed twice included: the results
  // carry one outcome per entry.
  const batchPaths = useMemo(() => manifest?.photos?.map((p) => p.path) ?? NO_PHOTOS, [manifest]);
  const cameraInitialData = useMemo(
    () => (cameraData ? { manufacturer: cameraData.make, model: cameraData.model, serial: cameraData.serial } : undefined),
    [cameraData],
  );
  // Only the lenses step starts from it: worked out when the step is shown
  // (a lens for each of a roll's frames is a record per frame), not on the
  // way into the review.
  const onLensesStep = (state.step === 'signin' ? state.resumeStep : state.step) === 'lenses';
  const lensesInitialData = useMemo(
    () => (onLensesStep ? lensesStepInitialData(lensData, photos) : undefined),
    [onLensesStep, lensData, photos],
  );
  const reviewLenses = useMemo(() => reviewLensData(lensData), [lensData]);
  const destinationSettings = useMemo<DestinationSettings>(
    () => ({
      destinationType: 'overwrite',
      dateValue: dateSettings.dateValue,
      customDateValue: dateSettings.customDateValue,
    }),
    [dateSettings.dateValue, dateSettings.customDateValue],
  );

  const onManual = useCallback(() => dispatch({ type: 'methodChosen', method: 'manual' }), [dispatch]);
  const onFilmDone = useCallback((film: FilmData) => dispatch({ type: 'filmDone', film }), [dispatch]);
  const onCameraDone = useCallback(
    (camera: CameraStepResult) => dispatch({ type: 'cameraDone', camera: cameraDataFromStep(camera) }),
    [dispatch],
  );
  const onLensesDone = useCallback(
    (result: LensesStepResult) => dispatch({ type: 'lensesDone', lensData: lensDataFromStep(result, photos) }),
    [dispatch, photos],
  );
  // End-to-end runs only: completes the three steps from the workflow step
  // with the results given (the hook installs nothing outside automation).
  useReviewTestRoute((film, camera, lenses) => {
    onManual();
    onFilmDone(film);
    onCameraDone(camera);
    onLensesDone(lenses);
  });
  const onDateSettingsChange = useCallback(
    (settings: DateSettings) => dispatch({ type: 'dateSettings', settings }),
    [dispatch],
  );

  if (!state.startupCheckDone) {
    return (
      <div
        id="app-placeholder"
        style={{ height: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center', color: '#ffffff' }}
      >
        <p style={{ fontSize: 12, opacity: 0.7 }}>Please wait...</p>
      </div>
    );
  }

  const { appMode, step, direction, filmData, updateResult } = state;
  // A sign-out in the middle of a batch shows the sign-in screen over the
  // wizard, which stays mounted out of sight and reach: the step's own work
  // (the frame selector's assignments, a run under way) is all there when
  // the user has signed in again.
  const signingIn = step === 'signin';
  const wizardStep = signingIn ? state.resumeStep : step;
  // Installing ends the batch: only before its work has begun.
  const canInstallNow = appMode !== 'helper' || wizardStep === null || wizardStep === 'method';
  const showUpdate =
    !!updateResult && updateResult.update_available && !updateResult.skipped && !!updateResult.latest && !state.updateDismissed;
  let wizard;
  if (wizardStep === null) {
    wizard = null;
  } else if (!hasPhotos(manifest)) {
    wizard = (
      <WaitingScreen
        loading={state.loading}
        eventManifestPath={state.eventManifestPath}
        errorText={state.errorText}
        onRetry={onRetry}
      />
    );
  } else if (wizardStep === 'method') {
    wizard = <MethodStep photoCount={photos.length} onManual={onManual} />;
  } else if (wizardStep === 'film') {
    wizard = (
      <FilmStep
        photos={photos}
        importMethod={state.importMethod}
        initialData={filmData}
        transitionDirection={direction}
        onBack={goBack}
        onComplete={onFilmDone}
      />
    );
  } else if (wizardStep === 'camera') {
    wizard = (
      <CameraStep
        photos={photos}
        importMethod={state.importMethod}
        selectedFilmFormat={filmData?.format ?? null}
        initialData={cameraInitialData}
        transitionDirection={direction}
        onBack={goBack}
        onComplete={onCameraDone}
      />
    );
  } else if (wizardStep === 'lenses') {
    wizard = (
      <LensesStep
        photos={photos}
        cameraData={cameraData}
        filmData={filmData}
        importMethod={state.importMethod}
        initialData={lensesInitialData}
        transitionDirection={direction}
        animateBottomNav
        onBack={goBack}
        onComplete={onLensesDone}
      />
    );
  } else if (wizardStep === 'review' && filmData && cameraData && state.lensChosen) {
    wizard = (
      <ReviewStep
        photos={photos}
        batchPaths={batchPaths}
        filmData={filmData}
        cameraData={cameraData}
        lensData={reviewLenses}
        destinationSettings={destinationSettings}
        dateSettings={dateSettings}
        onDateSettingsChange={onDateSettingsChange}
        transitionDirection={direction}
        helperMode
        sessionId={manifest.session_id ?? null}
        outputDir={manifest.output_dir ?? null}
        onBack={goBack}
        onComplete={onFinish}
        onReleaseLock={releaseLock}
        runControl={runControl}
        stopControl={stopControl}
      />
    );
  } else {
    wizard = null;
  }

  let main;
  if (appMode === 'settings') {
    main = <SettingsScreen />;
  } else if (appMode !== 'helper') {
    main = <ToolsScreen mode={toolsMode(appMode)} onExit={onFinish} />;
  } else {
    main = [
      signingIn && <SignInScreen key="signin" notice={state.notice} onSignedIn={onSignedIn} />,
      <div key="wizard" className="app-wizard" hidden={signingIn}>
        {wizard}
      </div>,
    ];
  }

  return (
    <div id="app-root">
      <BuildStamp />
      <AppHeader appMode={appMode} onCancel={onCancel} onExit={onFinish} cancelRef={cancelButton} />
      {showUpdate && updateResult && (
        <UpdateBanner
          result={updateResult}
          canInstallNow={canInstallNow}
          installHint={canInstallNow ? INSTALL_NOW_HINT : INSTALL_LATER_HINT}
          onInstallerOpened={onInstallerOpened}
          onDismiss={update.onDismiss}
          onSkip={update.onSkip}
        />
      )}
      <main className="app-main">{main}</main>
      <StopRunDialog control={runControl} open={stopAsked} onClose={onKeepWriting} onStop={onStopRun} />
      {/* The raw-file alert ends the session: it stays over whatever screen
          is below it, Escape does not close it, and every way of closing it
          exits the application without touching the batch files. */}
      <AlertModal
        open={rawAlertUp(state)}
        onClose={() => void exitApplication()}
        title={RAW_ALERT_TITLE}
        message={state.errorText ?? ''}
        buttonText="OK"
        type="error"
        closeOnEscape={false}
        role="alertdialog"
      />
    </div>
  );
}
