// The account card's state and commands: the session as last checked, the
// sync status, and signing out this computer or another device.
import { useCallback, useEffect, useRef, useState } from 'react';
import { checkSession, getSyncStatus, signOut, signOutDevice, syncNow } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import type { AccountDevice, PublicSession, SyncSummary } from '../../types/backend';
import { syncCompleteText } from './sync-text';

export type AlertKind = 'success' | 'error';

export interface AccountPanelProps {
  onSignedOut: () => void;
  onAlert: (message: string, kind: AlertKind) => void;
}

export function useAccount({ onSignedOut, onAlert }: AccountPanelProps) {
  const [session, setSession] = useState<PublicSession | null>(null);
  const [offline, setOffline] = useState(false);
  const [loading, setLoading] = useState(true);
  const [deviceSigningOut, setDeviceSigningOut] = useState<string | null>(null);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const [syncStatus, setSyncStatus] = useState<SyncSummary | null>(null);
  const [syncing, setSyncing] = useState(false);

  // The host's callbacks may change on every render; the refresh reads the latest.
  const signedOutRef = useRef(onSignedOut);
  signedOutRef.current = onSignedOut;

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const status = await checkSession();
      setSession(status?.session ?? null);
      setOffline(!!status?.offline);
      if (!status?.signed_in) signedOutRef.current();
    } catch (error) {
      console.error('Account check failed:', error);
    }
    setLoading(false);
    try {
      setSyncStatus(await getSyncStatus());
    } catch {
      // The sync row keeps what it showed.
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const deactivate = async (device: AccountDevice) => {
    setDeviceSigningOut(device.device_id);
    try {
      const reply = await signOutDevice(device.device_id);
      if (reply?.status === 'ok') {
        if (reply.session) setSession(reply.session);
        onAlert('Device signed out. It will be asked to sign in again the next time it starts.', 'success');
      } else {
        onAlert(reply?.message || 'Could not sign out that device.', 'error');
      }
    } catch (error) {
      onAlert(`Could not sign out that device: ${errorMessage(error)}`, 'error');
    } finally {
      setDeviceSigningOut(null);
    }
  };

  const confirmSignOut = async () => {
    setSigningOut(true);
    try {
      await signOut();
      setSession(null);
      onSignedOut();
    } catch (error) {
      onAlert(`Sign out failed: ${errorMessage(error)}`, 'error');
    } finally {
      setSigningOut(false);
    }
  };

  const runSync = async () => {
    setSyncing(true);
    try {
      const summary = await syncNow();
      setSyncStatus(summary);
      if (summary?.ok) {
        onAlert(syncCompleteText(summary), 'success');
        window.dispatchEvent(new Event('refreshToolsConfig'));
      } else {
        onAlert(summary?.message || 'Sync failed.', 'error');
      }
    } catch (error) {
      onAlert(`Sync failed: ${errorMessage(error)}`, 'error');
    } finally {
      setSyncing(false);
    }
  };

  return {
    session,
    offline,
    loading,
    deviceSigningOut,
    confirmOpen,
    setConfirmOpen,
    signingOut,
    syncStatus,
    syncing,
    refresh,
    deactivate,
    confirmSignOut,
    runSync,
  };
}
