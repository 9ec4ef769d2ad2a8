// The notice at the top of the window that announces a newer release: its
// notes, the verified download with progress, opening or showing the
// installer, and putting the notice away for this run or for good.
import { useEffect, useState } from 'react';
import { downloadUpdate, openUpdateFile, revealUpdateFile } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { webAddress } from '../../lib/site';
import type { UpdateCheckResult } from '../../types/backend';
import { updateMetaLine } from './meta';

export interface UpdateBannerProps {
  result: UpdateCheckResult;
  canInstallNow: boolean;
  installHint: string;
  onInstallerOpened: (path: string) => void;
  onDismiss: () => void;
  onSkip: (version: string) => void;
}

export type UpdatePhase = 'idle' | 'downloading' | 'ready' | 'error';

export const SAVED_HINT = 'Saved to your Downloads folder. Install whenever it suits you.';

export function UpdateBanner({ result, canInstallNow, installHint, onInstallerOpened, onDismiss, onSkip }: UpdateBannerProps) {
  const release = result.latest;
  const version = release?.version;
  const [phase, setPhase] = useState<UpdatePhase>('idle');
  const [percent, setPercent] = useState<number | null>(null);
  const [installerPath, setInstallerPath] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notesOpen, setNotesOpen] = useState(false);

  // A different release starts over.
  useEffect(() => {
    setPhase('idle');
    setPercent(null);
    setInstallerPath(null);
    setError(null);
  }, [version]);

  if (!release) return null;

  const download = async () => {
    setPhase('downloading');
    setPercent(0);
    setError(null);
    try {
      const path = await downloadUpdate(release, (progress) => {
        if (progress.percent !== null && progress.percent !== undefined) setPercent(progress.percent);
      });
      setInstallerPath(path);
      setPhase('ready');
    } catch (failure) {
      setError(errorMessage(failure));
      setPhase('error');
    }
  };

  const openInstaller = async () => {
    if (!installerPath) return;
    try {
      await openUpdateFile(installerPath);
      onInstallerOpened(installerPath);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const reveal = async () => {
    if (!installerPath) return;
    try {
      await revealUpdateFile(installerPath);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const notesUrl = webAddress(release.notes_url);
  const shownPercent = percent ?? 0;

  return (
    <div className="update-banner" role="status" aria-live="polite">
      <div className="update-banner__row">
        <span className="update-banner__icon" aria-hidden="true">
          ⬆
        </span>
        <div className="update-banner__text">
          <strong>Kelvra {release.version} is available.</strong>
          <span className="update-banner__meta">{updateMetaLine(result)}</span>
        </div>
        <div className="update-banner__actions">
          {release.notes && (
            <button
              type="button"
              className="update-banner__btn update-banner__btn--ghost"
              aria-expanded={notesOpen}
              onClick={() => setNotesOpen((open) => !open)}
            >
              {notesOpen ? 'Hide notes' : "What's new"}
            </button>
          )}
          {phase === 'idle' && (
            <button type="button" className="update-banner__btn update-banner__btn--primary" onClick={() => void download()}>
              Download
            </button>
          )}
          {phase === 'downloading' && (
            <div className="update-banner__progress" aria-label="Downloading update">
              <div className="update-banner__bar">
                <div className="update-banner__bar-fill" style={{ width: `${shownPercent}%` }} />
              </div>
              <span className="update-banner__percent">{shownPercent}%</span>
            </div>
          )}
          {phase === 'ready' && (
            <>
              <button
                type="button"
                className="update-banner__btn update-banner__btn--primary"
                disabled={!canInstallNow}
                title={canInstallNow ? undefined : installHint}
                onClick={() => void openInstaller()}
              >
                Open installer
              </button>
              <button type="button" className="update-banner__btn update-banner__btn--ghost" onClick={() => void reveal()}>
                Show in folder
              </button>
            </>
          )}
          {phase === 'error' && (
            <button type="button" className="update-banner__btn update-banner__btn--primary" onClick={() => void download()}>
              Retry download
            </button>
          )}
          {phase === 'idle' && (
            <>
              <button type="button" className="update-banner__btn update-banner__btn--ghost" onClick={onDismiss}>
                Later
              </button>
              <button
                type="button"
                className="update-banner__btn update-banner__btn--ghost update-banner__btn--muted"
                onClick={() => onSkip(release.version)}
              >
                Skip this version
              </button>
            </>
          )}
          {phase !== 'idle' && (
            <button
              type="button"
              className="update-banner__close"
              aria-label="Hide update notice"
              title="Hide for now"
              onClick={onDismiss}
            >
              ×
            </button>
          )}
        </div>
      </div>
      {phase === 'ready' && !canInstallNow && <div className="update-banner__hint">{installHint}</div>}
      {phase === 'ready' && installerPath && canInstallNow && <div className="update-banner__hint">{SAVED_HINT}</div>}
      {error && <div className="update-banner__error">{error}</div>}
      {notesOpen && release.notes && (
        <div className="update-banner__notes">
          {release.notes}
          {notesUrl && (
            <div className="update-banner__notes-link">
              <a href={notesUrl} target="_blank" rel="noopener noreferrer">
                Full release notes
              </a>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
