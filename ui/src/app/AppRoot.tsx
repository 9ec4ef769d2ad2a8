// The page's root: it receives the batch from the back end, picks the screen
// by the manifest's mode, runs the wizard's steps, keeps the batch's lock
// file alive and ends the batch by finishing, cancelling or exiting.
import { useCallback, useEffect, useRef, useState } from 'react';
import { BuildStamp } from '../components/BuildStamp';
import { listenEvent } from '../lib/bridge';
import {
  checkForUpdates,
  checkSession,
  cleanupManifestArtifacts,
  loadManifest,
  removeLockFile,
  skipUpdateVersion,
  syncNow,
  updateLockFile,
} from '../lib/commands';
import { errorMessage } from '../lib/errors';
import { logInfo } from '../lib/log';
import type { Manifest, UpdateCheckResult } from '../types/backend';
import type {
  AppMode,
  CameraData,
  CameraStepResult,
  DateSettings,
  FilmData,
  LensesStepResult,
  TransitionDirection,
  WizardStep,
} from '../types/wizard';
import { CameraStep } from '../features/camera-step/CameraStep';
import { FilmStep } from '../features/film-step/FilmStep';
import { LensesStep } from '../features/lenses-step/LensesStep';
import { ReviewStep } from '../features/review/ReviewStep';
import { useReviewTestRoute } from '../features/review/test-route';
import { SettingsScreen } from '../features/settings/SettingsScreen';
import { SignInScreen } from '../features/sign-in/SignInScreen';
import { ToolsScreen, type ToolsMode } from '../features/tools/ToolsScreen';
import { UpdateBanner } from '../features/update-notice/UpdateBanner';
import { AppHeader } from './AppHeader';
import { clearFrameSelectorState } from './batch-storage';
import { initialDateSettings } from './dates';
import { exitApplication } from './exit';
import { lensDataFromStep, lensesStepInitialData, reviewLensData, type LensData } from './lens-handover';
import { MethodStep } from './MethodStep';
import { isRawAlertText, proprietaryRawPaths, rawAlertText } from './raw-files';
import { WaitingScreen } from './WaitingScreen';

export const POLL_FIRST_DELAY_MS = 500;
export const POLL_RETRY_DELAY_MS = 1_000;
export const POLL_MAX_ATTEMPTS = 30;
export const LOCK_HEARTBEAT_MS = 5_000;
export const ACCOUNT_RECHECK_MS = 600_000;
export const INSTALLER_EXIT_DELAY_MS = 800;

export const NO_MANIFEST_PATH = 'No manifest path provided';
export const EMPTY_MANIFEST_TEXT = 'Manifest loaded but empty or invalid';
export const GIVE_UP_TEXT = `Failed to load manifest after ${POLL_MAX_ATTEMPTS} attempts.\n\nPlease try the 'Try Loading Manifest Again' button.`;
export const SIGNED_OUT_NOTICE = 'You were signed out. Please sign in again.';
export const INSTALL_NOW_HINT = 'The installer will open and this window will close so the update can replace it.';
export const INSTALL_LATER_HINT = 'Finish or cancel this batch first. The installer is saved in your Downloads folder.';

/** Modes that show one screen instead of the batch wizard. */
const SCREEN_MODES = new Set(['camera', 'film', 'lens', 'settings']);

const NO_LENS_DATA: LensData = { mode: 'single', entries: [] };

function toolsMode(mode: AppMode): ToolsMode {
  return mode === 'film' || mode === 'lens' ? (mode as ToolsMode) : 'camera';
}

function hasPhotos(manifest: Manifest | null): manifest is Manifest {
  return !!manifest && Array.isArray(manifest.photos) && manifest.photos.length > 0;
}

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

export function AppRoot() {
  const [appMode, setAppMode] = useState<AppMode>('helper');
  const [step, setStep] = useState<WizardStep>('signin');
  const [direction, setDirection] = useState<TransitionDirection>('forward');
  const [signInPassed, setSignInPassed] = useState(false);
  const [startupCheckDone, setStartupCheckDone] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [manifest, setManifest] = useState<Manifest | null>(null);
  const [eventManifestPath, setEventManifestPath] = useState<string | null>(null);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [lockReleased, setLockReleased] = useState(false);
  const [filmData, setFilmData] = useState<FilmData | null>(null);
  const [cameraData, setCameraData] = useState<CameraData | null>(null);
  const [lensData, setLensData] = useState<LensData>(NO_LENS_DATA);
  const [lensChosen, setLensChosen] = useState(false);
  const [importMethod, setImportMethod] = useState<string | null>(null);
  const [updateResult, setUpdateResult] = useState<UpdateCheckResult | null>(null);
  const [updateDismissed, setUpdateDismissed] = useState(false);
  const [dateSettings, setDateSettings] = useState<DateSettings>(() => initialDateSettings());

  // Timers and event callbacks run between awaits; they read the current
  // values through these refs instead of the values of an old render.
  const mounted = useRef(false);
  const stopPolling = useRef(false);
  const pollTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const signInPassedRef = useRef(false);
  const manifestRef = useRef<Manifest | null>(null);
  const eventPathRef = useRef<string | null>(null);
  const lockReleasedRef = useRef(false);
  const appModeRef = useRef<AppMode>('helper');

  const keepManifest = (m: Manifest) => {
    manifestRef.current = m;
    setManifest(m);
  };
  const setReleased = (released: boolean) => {
    lockReleasedRef.current = released;
    setLockReleased(released);
  };
  const passSignIn = (passed: boolean) => {
    signInPassedRef.current = passed;
    setSignInPassed(passed);
  };
  const settle = () => {
    stopPolling.current = true;
    clearTimeout(pollTimer.current);
    pollTimer.current = undefined;
  };

  const loadBatch = useCallback(async (path: string | null): Promise<Manifest> => {
    setLoading(true);
    setErrorText((current) => (isRawAlertText(current) ? current : null));
    try {
      const m = await loadManifest(path);
      if (!mounted.current) return m;
      const mode = m.mode ?? '';
      if (mode) {
        appModeRef.current = mode;
        setAppMode(mode);
      }
      if (SCREEN_MODES.has(mode)) {
        setReleased(false);
        keepManifest(m);
        setErrorText(null);
        setLoading(false);
        settle();
        return m;
      }
      if (hasPhotos(m)) {
        setFilmData(null);
        setCameraData(null);
        setLensData(NO_LENS_DATA);
        setLensChosen(false);
        setImportMethod(null);
        setDirection('forward');
        setStep(signInPassedRef.current ? 'method' : 'signin');
        clearFrameSelectorState();
        const raws = proprietaryRawPaths(m.photos.map((p) => p.path));
        setErrorText(raws.length > 0 ? rawAlertText(raws) : null);
        setReleased(false);
        keepManifest(m);
        setLoading(false);
        settle();
        return m;
      }
      setErrorText(EMPTY_MANIFEST_TEXT);
      setLoading(false);
      return m;
    } catch (error) {
      if (mounted.current) {
        // The raw-file alert ends the session; a failed load that comes after
        // it (an in-flight poll, a later event) must not take it away and
        // leave the batch of raw files open for writing.
        const text = errorMessage(error) || 'Unknown error';
        setErrorText((current) => (isRawAlertText(current) ? current : text));
        if (stopPolling.current) setLoading(false);
      }
      throw error;
    }
  }, []);

  // Manifest arrival: the event, and polling in case the event went out
  // before the page listened.
  useEffect(() => {
    mounted.current = true;
    clearFrameSelectorState();
    stopPolling.current = false;

    let disposed = false;
    let unlisten: (() => void) | undefined;
    listenEvent<string>('manifest-path', (path) => {
      if (!mounted.current) return;
      eventPathRef.current = path;
      setEventManifestPath(path);
      loadBatch(path).catch((error) => console.error('Manifest load from event failed:', error));
    })
      .then((stop) => {
        if (disposed) stop();
        else unlisten = stop;
      })
      .catch((error) => console.error('Listening for manifest-path failed:', error));

    let attempts = 0;
    const attempt = async () => {
      pollTimer.current = undefined;
      if (stopPolling.current || !mounted.current) return;
      attempts += 1;
      try {
        await loadBatch(null);
      } catch (error) {
        if (!mounted.current) return;
        if (errorMessage(error).includes(NO_MANIFEST_PATH)) {
          stopPolling.current = true;
          setLoading(false);
          return;
        }
      }
      if (stopPolling.current || !mounted.current) return;
      if (attempts >= POLL_MAX_ATTEMPTS) {
        stopPolling.current = true;
        setLoading(false);
        setErrorText(GIVE_UP_TEXT);
        return;
      }
      pollTimer.current = setTimeout(attempt, POLL_RETRY_DELAY_MS);
    };
    pollTimer.current = setTimeout(attempt, POLL_FIRST_DELAY_MS);

    return () => {
      mounted.current = false;
      disposed = true;
      unlisten?.();
      clearTimeout(pollTimer.current);
    };
  }, [loadBatch]);

  // Start-up account check and update check.
  useEffect(() => {
    checkSession()
      .then((status) => {
        if (!mounted.current) return;
        if (status?.signed_out_reason) setNotice(status.message || SIGNED_OUT_NOTICE);
        if (status?.signed_in) syncNow().catch(() => {});
      })
      .catch(() => {})
      .finally(() => {
        if (!mounted.current) return;
        setStartupCheckDone(true);
        passSignIn(true);
        setStep('method');
      });

    checkForUpdates(false)
      .then((result) => {
        if (!mounted.current) return;
        setUpdateResult(result);
        if (result?.update_available && result.latest) {
          void logInfo('Updates', `Version ${result.latest.version} is available (current ${result.current_version})`);
        }
      })
      .catch((error) => console.error('Update check failed:', error));
  }, []);

  // While the sign-in step is passed, the session is checked again now and
  // then and whenever the window gains focus.
  useEffect(() => {
    if (!signInPassed) return;
    const recheck = () => {
      checkSession()
        .then((status) => {
          if (!mounted.current || status?.signed_in) return;
          setNotice(status?.message || SIGNED_OUT_NOTICE);
          passSignIn(false);
          setStep('signin');
        })
        .catch((error) => console.error('Account re-check failed:', error));
    };
    const timer = setInterval(recheck, ACCOUNT_RECHECK_MS);
    window.addEventListener('focus', recheck);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', recheck);
    };
  }, [signInPassed]);

  // The lock file tells the plug-in that this window still works on the
  // batch: rewritten every few seconds until the lock is released.
  const lockFile = manifest?.lockFile ?? null;
  useEffect(() => {
    if (!lockFile) return;
    if (lockReleased) {
      removeLockFile(lockFile).catch((error) => console.error('Failed to remove helper lock file:', error));
      return;
    }
    const beat = () => {
      // A beat must never rewrite a lock that is being released.
      if (lockReleasedRef.current) return;
      updateLockFile(lockFile).catch((error) => console.error('Failed to update helper lock file:', error));
    };
    beat();
    const timer = setInterval(beat, LOCK_HEARTBEAT_MS);
    return () => {
      clearInterval(timer);
      removeLockFile(lockFile).catch((error) => console.error('Failed to clean up helper lock file:', error));
    };
  }, [lockFile, lockReleased]);

  // End-to-end runs only (the hook installs nothing outside automation).
  useReviewTestRoute((film, camera, lenses) => {
    setFilmData(film);
    setCameraData({ make: camera.manufacturer ?? '', model: camera.model ?? '', serial: camera.serial ?? '' });
    setLensData(lensDataFromStep(lenses, manifestRef.current?.photos.map((p) => p.path) ?? []));
    setLensChosen(true);
    setDirection('forward');
    setStep('review');
  });

  const releaseLock = useCallback(async () => {
    if (lockReleasedRef.current) return;
    lockReleasedRef.current = true;
    const path = manifestRef.current?.lockFile;
    if (path) {
      try {
        await removeLockFile(path);
      } catch (error) {
        console.error('Failed to remove helper lock file:', error);
      }
    }
    setReleased(true);
  }, []);

  const finish = useCallback(async () => {
    clearFrameSelectorState();
    await releaseLock();
    await exitApplication();
  }, [releaseLock]);

  const cancel = useCallback(async () => {
    clearFrameSelectorState();
    const path = eventPathRef.current;
    if (path) {
      try {
        await cleanupManifestArtifacts(path);
      } catch (error) {
        console.error('Failed to clean up manifest artifacts:', error);
      }
    }
    await releaseLock();
    await exitApplication();
  }, [releaseLock]);

  const onSignedIn = () => {
    setNotice(null);
    syncNow().catch(() => {});
    passSignIn(true);
    if (!hasPhotos(manifestRef.current)) {
      loadBatch(eventPathRef.current).catch((error) => console.error('Manifest load after sign-in failed:', error));
    }
    setDirection('forward');
    setStep('method');
  };

  const goNext = () => {
    setDirection('forward');
    setStep((s) => NEXT[s] ?? s);
  };
  const goBack = () => {
    setDirection('backward');
    setStep((s) => PREVIOUS[s] ?? s);
  };

  const onRetry = () => {
    setErrorText(null);
    loadBatch(null).catch((error) => console.error('Manifest load failed:', error));
  };

  if (!startupCheckDone) {
    return (
      <div
        id="app-placeholder"
        style={{ height: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center', color: '#ffffff' }}
      >
        <p style={{ fontSize: 12, opacity: 0.7 }}>Please wait...</p>
      </div>
    );
  }

  const photos = manifest?.photos?.map((p) => p.path) ?? [];
  const canInstallNow = appMode !== 'helper' || step === 'signin' || step === 'method';
  const showUpdate =
    !!updateResult && updateResult.update_available && !updateResult.skipped && !!updateResult.latest && !updateDismissed;

  let main;
  if (appMode === 'settings') {
    main = <SettingsScreen />;
  } else if (appMode !== 'helper') {
    main = <ToolsScreen mode={toolsMode(appMode)} onExit={() => void finish()} />;
  } else if (step === 'signin') {
    main = <SignInScreen notice={notice} onSignedIn={onSignedIn} />;
  } else if (!hasPhotos(manifest)) {
    main = (
      <WaitingScreen loading={loading} eventManifestPath={eventManifestPath} errorText={errorText} onRetry={onRetry} />
    );
  } else if (step === 'method') {
    main = (
      <MethodStep
        photoCount={manifest.photos.length}
        errorText={errorText}
        onManual={() => {
          setImportMethod('manual');
          goNext();
        }}
        onRawAlertClosed={() => void exitApplication()}
      />
    );
  } else if (step === 'film') {
    main = (
      <FilmStep
        photos={photos}
        importMethod={importMethod}
        initialData={filmData}
        transitionDirection={direction}
        onBack={goBack}
        onComplete={(film) => {
          setFilmData(film);
          goNext();
        }}
      />
    );
  } else if (step === 'camera') {
    main = (
      <CameraStep
        photos={photos}
        importMethod={importMethod}
        selectedFilmFormat={filmData?.format ?? null}
        initialData={
          cameraData ? { manufacturer: cameraData.make, model: cameraData.model, serial: cameraData.serial } : undefined
        }
        transitionDirection={direction}
        onBack={goBack}
        onComplete={(camera: CameraStepResult) => {
          setCameraData({ make: camera.manufacturer ?? '', model: camera.model ?? '', serial: camera.serial ?? '' });
          goNext();
        }}
      />
    );
  } else if (step === 'lenses') {
    main = (
      <LensesStep
        photos={photos}
        cameraData={cameraData}
        filmData={filmData}
        importMethod={importMethod}
        initialData={lensesStepInitialData(lensData, photos)}
        transitionDirection={direction}
        animateBottomNav
        onBack={goBack}
        onComplete={(result: LensesStepResult) => {
          setLensData(lensDataFromStep(result, photos));
          setLensChosen(true);
          goNext();
        }}
      />
    );
  } else if (step === 'review' && filmData && cameraData && lensChosen) {
    main = (
      <ReviewStep
        photos={photos}
        filmData={filmData}
        cameraData={cameraData}
        lensData={reviewLensData(lensData)}
        destinationSettings={{
          destinationType: 'overwrite',
          dateValue: dateSettings.dateValue,
          customDateValue: dateSettings.customDateValue,
        }}
        dateSettings={dateSettings}
        onDateSettingsChange={setDateSettings}
        transitionDirection={direction}
        helperMode
        sessionId={manifest.session_id ?? null}
        outputDir={manifest.output_dir ?? null}
        onBack={goBack}
        onComplete={() => void finish()}
        onReleaseLock={releaseLock}
      />
    );
  } else {
    main = null;
  }

  return (
    <div id="app-root">
      <BuildStamp />
      <AppHeader appMode={appMode} onCancel={() => void cancel()} onExit={() => void finish()} />
      {showUpdate && updateResult && (
        <UpdateBanner
          result={updateResult}
          canInstallNow={canInstallNow}
          installHint={canInstallNow ? INSTALL_NOW_HINT : INSTALL_LATER_HINT}
          onInstallerOpened={() => {
            setTimeout(() => {
              if (appModeRef.current === 'helper') void cancel();
              else void finish();
            }, INSTALLER_EXIT_DELAY_MS);
          }}
          onDismiss={() => setUpdateDismissed(true)}
          onSkip={(version) => {
            skipUpdateVersion(version)
              .catch((error) => console.error('Failed to skip update version:', error))
              .finally(() => setUpdateDismissed(true));
          }}
        />
      )}
      <main className="app-main">{main}</main>
    </div>
  );
}
