import { useEffect, useState } from 'react';

export interface PreviewProgressProps {
  done: number;
  total: number;
  label?: string;
}

/** How long the finished indicator stays before it fades out. */
export const PREVIEW_PROGRESS_HIDE_MS = 1400;

export function PreviewProgress({ done, total, label = 'Loading previews' }: PreviewProgressProps) {
  const finished = total > 0 && done >= total;
  const [hidden, setHidden] = useState(false);

  useEffect(() => {
    if (!finished) {
      setHidden(false);
      return undefined;
    }
    const timer = setTimeout(() => setHidden(true), PREVIEW_PROGRESS_HIDE_MS);
    return () => clearTimeout(timer);
  }, [finished]);

  if (total === 0) return null;
  const percent = Math.min(100, Math.round((done / total) * 100));
  const classes = ['preview-progress'];
  if (finished) classes.push('preview-progress--done');
  if (finished && hidden) classes.push('preview-progress--hidden');
  return (
    <div className="preview-progress-slot">
      <div className={classes.join(' ')} role="status" aria-live="polite">
        <span className="preview-progress__spinner" aria-hidden="true" />
        <span className="preview-progress__label">{finished ? 'Previews ready' : label}</span>
        <span className="preview-progress__counts">
          {/* A new key per value replays the count's pop animation. */}
          <span key={done} className="preview-progress__count">
            {done}
          </span>
          {' / '}
          {total}
        </span>
        <span className="preview-progress__bar" aria-hidden="true">
          <span className="preview-progress__bar-fill" style={{ width: `${percent}%` }} />
        </span>
      </div>
    </div>
  );
}
