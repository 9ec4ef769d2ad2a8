// The account gate in front of the wizard: the start-up check, the re-check
// while the sign-in step is passed, and what signing in does.
import { useCallback, useEffect, useRef } from 'react';
import { checkSession, syncNow } from '../lib/commands';
import { hasPhotos, type RootStore } from './root-state';
import type { LoadBatch } from './use-manifest-arrival';

export const ACCOUNT_RECHECK_MS = 600_000;
export const SIGNED_OUT_NOTICE = 'You were signed out. Please sign in again.';

/** Runs the checks; returns the action for a completed sign-in. */
export function useAccountGate({ state, latest, dispatch, mounted }: RootStore, loadBatch: LoadBatch): () => void {
  // Whether the last answer had the user signed in. The wizard works
  // without an account; only a session that was there and has ended sends
  // the user to sign in again.
  const wasSignedIn = useRef(false);

  useEffect(() => {
    let notice: string | null = null;
    checkSession()
      .then((status) => {
        if (!mounted.current) return;
        wasSignedIn.current = !!status?.signed_in;
        if (status?.signed_out_reason) notice = status.message || SIGNED_OUT_NOTICE;
        if (status?.signed_in) syncNow().catch(() => {});
      })
      .catch(() => {})
      .finally(() => dispatch({ type: 'startupChecked', notice }));
  }, [dispatch, mounted]);

  // While the sign-in step is passed, the session is checked again now and
  // then and whenever the window gains focus.
  const passed = state.signInPassed;
  useEffect(() => {
    if (!passed) return;
    const recheck = () => {
      checkSession()
        .then((status) => {
          const ended = !status?.signed_in && (!!status?.signed_out_reason || wasSignedIn.current);
          wasSignedIn.current = !!status?.signed_in;
          if (ended) dispatch({ type: 'signedOut', notice: status?.message || SIGNED_OUT_NOTICE });
        })
        .catch((error) => console.error('Account re-check failed:', error));
    };
    const timer = setInterval(recheck, ACCOUNT_RECHECK_MS);
    window.addEventListener('focus', recheck);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', recheck);
    };
  }, [passed, dispatch]);

  return useCallback(() => {
    wasSignedIn.current = true;
    dispatch({ type: 'signedIn' });
    syncNow().catch(() => {});
    const now = latest.current;
    if (!hasPhotos(now.manifest)) {
      loadBatch(now.eventManifestPath).catch((error) => console.error('Manifest load after sign-in failed:', error));
    }
  }, [latest, dispatch, loadBatch]);
}
