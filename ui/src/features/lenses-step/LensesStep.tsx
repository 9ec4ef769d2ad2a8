// The lenses step: no lens data, one lens for every frame, or a lens per
// frame chosen in the frame selector.
import { useCallback, useState } from 'react';
import { AlertModal } from '../../components/dialogs';
import { useFocusOnShow } from '../../components/keyboard';
import { usePresetUsageState } from '../../lib/presets/usage';
import type {
  BatchLens,
  CameraData,
  FilmData,
  LensAssignments,
  LensMode,
  LensesStepInitialData,
  LensesStepResult,
  TransitionDirection,
} from '../../types/wizard';
import { removeStoredLensItems, writeStoredAssignments } from './assignments';
import { FilmstripPage, type FilmstripResult } from './frame-selector/FilmstripPage';
import { LensesStepHeader } from './LensesStepHeader';
import { noLensMode } from './mode-choice/NoLensMode';
import { singleLensMode } from './single-lens/SingleLensMode';
import { batchLensFromForm, isComplete } from './single-lens/single-lens-form';
import { useSingleLensForm } from './single-lens/use-single-lens-form';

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

export function LensesStep({
  photos,
  cameraData,
  filmData,
  initialData,
  transitionDirection,
  animateBottomNav,
  onBack,
  onComplete,
}: LensesStepProps) {
  const [mode, setMode] = useState<LensMode>(initialData?.mode ?? 'none');
  const [alert, setAlert] = useState<string | null>(null);
  const single = useSingleLensForm(initialData?.singleLens, mode, setAlert);
  const [lenses, setLenses] = useState<BatchLens[]>(initialData?.availableLenses ?? []);
  const [assignments, setAssignments] = useState<LensAssignments>(initialData?.lensAssignments ?? {});
  const [filmstripOpen, setFilmstripOpen] = useState(initialData?.mode === 'multiple');
  // Each mode is a screen of its own: the control that switched has gone.
  const heading = useFocusOnShow<HTMLHeadingElement>(`${mode}-${filmstripOpen}`);
  const usage = usePresetUsageState();
  const count = photos.length;

  const openFilmstrip = (list: BatchLens[], next: LensAssignments) => {
    setLenses(list);
    setAssignments(next);
    // A copy left by an earlier visit must not come back over the new start.
    writeStoredAssignments(next);
    setMode('multiple');
    setFilmstripOpen(true);
  };

  const multipleFromSingle = () => {
    if (!isComplete(single.form)) return openFilmstrip([], {});
    const lens = batchLensFromForm(single.form, single.type);
    const next: LensAssignments = {};
    for (let i = 0; i < count; i += 1) next[String(i)] = { ...lens };
    openFilmstrip([lens], next);
  };

  const closeFilmstrip = useCallback((result: FilmstripResult, complete: boolean) => {
    setLenses(result.availableLenses);
    setAssignments(result.assignments);
    setFilmstripOpen(false);
    if (complete) {
      onComplete({ mode: 'multiple', availableLenses: result.availableLenses, lensAssignments: result.assignments });
    } else {
      setMode('none');
    }
  }, [onComplete]);

  const complete = async () => {
    if (mode === 'single') {
      setLenses([]);
      setAssignments({});
      removeStoredLensItems();
      const singleLens = await single.completedLens();
      if (!singleLens) return;
      onComplete({ mode: 'single', singleLens, availableLenses: [], lensAssignments: {} });
      return;
    }
    onComplete({ mode: 'none', availableLenses: [], lensAssignments: {} });
  };

  const rootClass = transitionDirection === 'backward' ? 'wizard-pane-enter-from-left' : 'wizard-pane-enter-from-right';
  const bottomClass = `lenses-bottom-nav nav-container${animateBottomNav ? ' wizard-bottom-nav' : ''}`;
  const header = <LensesStepHeader heading={heading} />;

  let screen;
  if (mode === 'multiple' && filmstripOpen) {
    screen = (
      <FilmstripPage
        photos={photos}
        cameraData={cameraData}
        filmData={filmData}
        lensAssignments={assignments}
        availableLenses={lenses}
        onBack={(r) => closeFilmstrip(r, false)}
        onComplete={(r) => closeFilmstrip(r, true)}
      />
    );
  } else if (mode === 'single') {
    screen = singleLensMode({
      single,
      header,
      camera: cameraData,
      usage,
      photoCount: count,
      bottomClass,
      onNone: () => setMode('none'),
      onMultiple: multipleFromSingle,
      onBack,
      onApply: complete,
    });
  } else {
    screen = noLensMode({
      header,
      photoCount: count,
      bottomClass,
      onSingle: () => setMode('single'),
      onMultiple: () => openFilmstrip([], {}),
      onBack,
      onContinue: complete,
    });
  }

  return (
    <div id="lenses-step-root" className={rootClass}>
      {screen}
      <AlertModal open={alert !== null} onClose={() => setAlert(null)} title="Error" message={alert ?? ''} type="error" />
    </div>
  );
}
