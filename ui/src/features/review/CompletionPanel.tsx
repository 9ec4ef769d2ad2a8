import { useState } from 'react';
import { useFocusOnShow } from '../../components/keyboard';
import { convertFileSrc } from '../../lib/bridge';
import { artwork } from '../../lib/artwork';
import type { ProcessedPhoto } from '../../types/backend';
import type { CameraData, FilmData, ReviewLensData } from '../../types/wizard';
import { fileName } from './apply';
import { failureLine } from './failure-line';
import { assignedLensCount, singleLensParts } from './lens-summary';
import { NO_PHOTO_WRITTEN } from './metadata';

export const STACK_SIZE = 8;

/** Where stack card p of d lies, turns and falls in. */
export function stackCardStyle(p: number, d: number) {
  return {
    rotate: (p - d / 2) * 8 + 10 * Math.sin(2.3 * p),
    x: Math.cos(1.7 * p) * 40,
    y: Math.sin(2.1 * p) * 15,
    z: d - p,
    scale: 0.95 - 0.015 * p,
    delay: 0.05 + 0.08 * p,
  };
}

/**
 * What the run came to: a finished batch in which some photos were written
 * is "All Done!"; one in which none was, and a run that was stopped, say so.
 */
export type CompletionOutcome = 'done' | 'none-written' | 'stopped';

export const COMPLETION_HEADINGS: Record<CompletionOutcome, string> = {
  done: 'All Done!',
  'none-written': NO_PHOTO_WRITTEN,
  stopped: 'Stopped',
};

export function completionOutcome(entries: readonly ProcessedPhoto[], stopped: string | null): CompletionOutcome {
  if (stopped) return 'stopped';
  if (entries.length > 0 && !entries.some((e) => e.status === 'success')) return 'none-written';
  return 'done';
}

/** The count line, which tells the truth when some writes failed. */
export function completionText(total: number, entries: readonly ProcessedPhoto[]): string {
  const succeeded = entries.filter((e) => e.status === 'success').length;
  if (entries.length === 0 || succeeded >= total) {
    return `${total} ${total === 1 ? 'photo has' : 'photos have'} been successfully processed`;
  }
  return `${succeeded} of ${total} photos have been successfully processed`;
}

function StackCard({ path, index, count, thumb, loading }: { path: string; index: number; count: number; thumb?: string; loading: boolean }) {
  const [failed, setFailed] = useState(false);
  const s = stackCardStyle(index, count);
  const src = thumb ?? convertFileSrc(path);
  return (
    <div
      className="photo-stack-item"
      style={{
        transform: `translate(-50%, -50%) translate(${s.x}px, ${s.y}px) rotate(${s.rotate}deg) scale(${s.scale})`,
        zIndex: s.z,
        animationDelay: `${s.delay}s`,
      }}
    >
      {failed || !src ? (
        <div className="photo-stack-item__placeholder">
          <svg width="40" height="40" viewBox="0 0 24 24" fill="none" stroke="#4ade80" strokeWidth="1.5" aria-hidden="true">
            <rect x="3" y="4" width="18" height="16" rx="2" />
            <circle cx="9" cy="10" r="2" />
            <path d="M3 18l5-5 4 4 3-3 6 6" />
          </svg>
          <span>{`Photo ${index + 1}`}</span>
        </div>
      ) : !thumb && loading ? (
        <div className="photo-stack-item__placeholder">
          <span>Loading...</span>
        </div>
      ) : (
        <img src={src} alt={`Photo ${index + 1}`} draggable={false} onError={() => setFailed(true)} />
      )}
    </div>
  );
}

export interface CompletionPanelProps {
  photos: readonly string[];
  thumbnails: Record<string, string>;
  thumbnailsLoading: boolean;
  entries: readonly ProcessedPhoto[];
  /** The run was stopped: what it says of that. */
  stopped?: string | null;
  filmData: FilmData;
  cameraData: CameraData;
  lensData: ReviewLensData;
  onReturn: () => void;
}

export function CompletionPanel(props: CompletionPanelProps) {
  const { photos, thumbnails, thumbnailsLoading, entries, filmData, cameraData, lensData, onReturn } = props;
  const stopped = props.stopped ?? null;
  const outcome = completionOutcome(entries, stopped);
  // The run's buttons have gone: the keyboard starts at the outcome.
  const heading = useFocusOnShow<HTMLHeadingElement>();
  const n = photos.length;
  const shown = photos.slice(0, STACK_SIZE);
  const failures = entries.filter((e) => e.status === 'error');

  let lensCard: { title: string; text: string } | null = null;
  if (lensData.mode === 'single') {
    const parts = singleLensParts(lensData.singleLens as unknown as Record<string, unknown>);
    if (parts) lensCard = { title: lensData.singleLens.name?.trim() || 'Unknown Lens', text: 'Single lens' };
  } else if (lensData.mode === 'multiple' && Object.keys(lensData.lensAssignments).length > 0) {
    lensCard = { title: `${assignedLensCount(lensData)} lenses`, text: 'Multiple lenses' };
  }

  return (
    <div id="review-success-container" className={outcome === 'done' ? undefined : `review-success-container--${outcome}`}>
      <div className="success-header">
        <img src={artwork.writeData} alt="" className="success-icon" />
        <h2 ref={heading} tabIndex={-1} className="success-title">
          {COMPLETION_HEADINGS[outcome]}
        </h2>
        <p className="success-count">{stopped ?? completionText(n, entries)}</p>
        {failures.length > 0 && (
          <ul className="success-failures">
            {failures.map((f) => (
              <li key={f.original_path} title={f.error ?? undefined}>
                {`${fileName(f.original_path)}: ${failureLine(f.error, f.original_path)}`}
              </li>
            ))}
          </ul>
        )}
      </div>
      <div className="photo-stack">
        {shown.map((path, i) => (
          <StackCard
            key={path}
            path={path}
            index={i}
            count={shown.length}
            thumb={thumbnails[path]}
            loading={thumbnailsLoading}
          />
        ))}
      </div>
      {n > STACK_SIZE && <p className="photo-stack-more">{`+${n - STACK_SIZE} more photos`}</p>}
      <div className="success-cards">
        <div className="success-card">
          <h4>FILM</h4>
          <p className="success-card__main">{`${filmData.manufacturer} ${filmData.film_name}`}</p>
          <p className="success-card__sub">{`ISO ${filmData.iso}`}</p>
        </div>
        <div className="success-card">
          <h4>CAMERA</h4>
          <p className="success-card__main">{`${cameraData.make} ${cameraData.model}`}</p>
          <p className="success-card__sub">{`Serial: ${cameraData.serial}`}</p>
        </div>
        {lensCard && (
          <div className="success-card">
            <h4>LENS</h4>
            <p className="success-card__main">{lensCard.title}</p>
            <p className="success-card__sub">{lensCard.text}</p>
          </div>
        )}
      </div>
      <div className="success-actions">
        <button type="button" id="review-return-button" className="success-return" onClick={onReturn}>
          <img src={artwork.lrcPlugin} alt="" />
          Return to Lightroom
        </button>
      </div>
    </div>
  );
}
