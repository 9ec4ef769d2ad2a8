// The frame selector: every frame of the batch as film strips beside the
// batch lens list. Select a lens, click the frames taken with it.
import { useState } from 'react';
import { ConfirmModal } from '../../../components/dialogs';
import { lastInputWasKey } from '../../../components/keyboard';
import { lensIconImage } from '../../../lib/presets/icon-keys';
import type { BatchLens, CameraData, FilmData, LensAssignments } from '../../../types/wizard';
import { assignedCount, lensKey, resolveAssignment } from '../assignments';
import { EnlargedView } from './EnlargedView';
import { FilmstripBottomBar } from './FilmstripBottomBar';
import { FilmstripHeader } from './FilmstripHeader';
import { FrameStrips, type FrameSource } from './FrameStrips';
import { LensPanel } from './LensPanel';
import { hasLensWork, LEAVE_CONFIRM, LEAVE_STAY, LEAVE_TITLE, leaveMessage } from './leave-question';
import { filmLabel, lensFocalMin } from '../lens-text';
import { STRIP_GEOMETRY_STYLE } from './strip-geometry';
import { useAssignments } from './use-assignments';
import { useEnlargedView } from './use-enlarged-view';
import { useFrameFilters } from './use-frame-filters';
import { useFramePreviews } from './use-frame-previews';
import { useScreenOpen } from './use-screen-open';
import { tabStopFrame, useStripKeyboard, useStripNavigation } from './use-strip-keyboard';
import { useStripWindow } from './use-strip-window';

export interface FilmstripResult {
  assignments: LensAssignments;
  availableLenses: BatchLens[];
}

export interface FilmstripPageProps {
  photos: string[];
  cameraData: CameraData | null;
  filmData: FilmData | null;
  lensAssignments: LensAssignments;
  availableLenses: BatchLens[];
  onBack: (result: FilmstripResult) => void;
  onComplete: (result: FilmstripResult) => void;
}

export function FilmstripPage({ photos, cameraData, filmData, lensAssignments, availableLenses, onBack, onComplete }: FilmstripPageProps) {
  useScreenOpen(photos.length, availableLenses.length, lensAssignments);
  const lensWork = useAssignments(lensAssignments, availableLenses);
  const { assignments, lenses, active } = lensWork;
  const previews = useFramePreviews(photos);
  const filters = useFrameFilters(photos.length, assignments);
  const view = useEnlargedView(photos);
  const keys = useStripKeyboard(view);
  const tabStop = tabStopFrame(filters.shown, keys.current);
  const strips = useStripWindow({
    shown: filters.shown,
    everyFrame: filters.everyFrame,
    frameAspects: previews.frameAspects,
    aspectsChanged: previews.aspectsChanged,
    loadStarted: previews.loadStarted,
    tabStop,
    keepTabStop: keys.inStrips,
  });
  const nav = useStripNavigation({ grid: strips.grid, shown: filters.shown, rows: strips.rows, setCurrent: keys.focusFrame });
  const [invert, setInvert] = useState(false);
  // "← Back" drops the lens work: with any, it asks first.
  const [askingBack, setAskingBack] = useState(false);
  const back = () => {
    if (hasLensWork(assignedCount(assignments), lenses.length)) setAskingBack(true);
    else onBack(lensWork.result());
  };

  const count = assignedCount(assignments);
  const label = filmLabel(filmData);
  const { thumbs } = previews;
  const lensFor = (index: number) => resolveAssignment(assignments[String(index)], lenses);
  const frames: FrameSource = {
    photos,
    thumbs,
    failed: previews.failed,
    invert,
    lensFor,
    iconFor: (lens) => {
      if (!lens) return '';
      const entry = lenses.find((l) => lensKey(l) === lensKey(lens));
      return lensIconImage(entry?.icon ?? lens.icon, lensFocalMin(lens) || 50);
    },
    tabStop,
    handlers: { onClick: lensWork.clickFrame, onDoubleClick: lensWork.doubleClickFrame, onHover: keys.pointAt, onFocusFrame: keys.focusFrame },
    onMeasure: previews.measure,
  };
  const enlarged = view.index;

  return (
    <div className="filmstrip-page">
      <div className="filmstrip-page__main">
        <LensPanel lenses={lenses} active={active} camera={cameraData} ops={lensWork.lensOps} />
        <div className="filmstrip-right" data-section="right-pane" ref={strips.rightPane}>
          <FilmstripHeader
            label={label}
            assigned={count}
            frames={photos.length}
            progress={previews.loadStarted ? previews.progress : null}
            invert={invert}
            onInvert={setInvert}
          />
          {/* Focusable from a click, so that Space after a click on the strips
              opens the frame under the pointer. While the Tab stop's row is
              not drawn the box is the Tab stop, and hands the keyboard on to
              that frame. */}
          <div
            className="filmstrip-grid"
            style={STRIP_GEOMETRY_STYLE}
            ref={strips.grid}
            tabIndex={strips.tabStopDrawn ? -1 : 0}
            onScroll={strips.onGridScroll}
            onFocus={(e) => {
              if (e.target === e.currentTarget && tabStop !== null && lastInputWasKey()) nav.focusSoon(tabStop);
            }}
            onBlur={keys.onGridBlur}
            onKeyDown={nav.onKeyDown}
          >
            <FrameStrips
              state={strips.renderState}
              shown={filters.shown}
              rows={strips.rows}
              drawn={strips.drawn}
              label={label}
              filters={filters}
              frames={frames}
            />
          </div>
        </div>
      </div>
      <FilmstripBottomBar
        filters={filters}
        assigned={count}
        onClearAll={lensWork.clearAll}
        onBack={back}
        onContinue={() => onComplete(lensWork.result())}
      />
      <ConfirmModal
        open={askingBack}
        onClose={() => setAskingBack(false)}
        onConfirm={() => onBack(lensWork.result())}
        title={LEAVE_TITLE}
        message={leaveMessage(count, photos.length, lenses.length)}
        confirmText={LEAVE_CONFIRM}
        cancelText={LEAVE_STAY}
        confirmStyle="danger"
      />
      {enlarged !== null && (
        <EnlargedView
          index={enlarged}
          src={view.largeUrl ?? thumbs[photos[enlarged]]}
          lens={lensFor(enlarged)}
          invert={invert}
          onClose={() => view.show(null)}
        />
      )}
    </div>
  );
}
