// The account card of the settings screen: who is signed in, this computer,
// the account's devices, signing out, and preset sync.
import type { CSSProperties } from 'react';
import { ConfirmModal } from '../../components/dialogs';
import { openUrl } from '../../lib/commands';
import { productLabel, relativeTime } from '../../lib/format';
import { DASHBOARD_URL } from '../../lib/site';
import type { PublicSession } from '../../types/backend';
import { useAccount, type AccountPanelProps } from './use-account';

const card = (signedIn: boolean): CSSProperties => ({
  padding: 20,
  background: '#2a2a2a',
  borderRadius: 8,
  marginBottom: 24,
  border: `2px solid ${signedIn ? '#27ae60' : '#e74c3c'}`,
});

const button = (background: string, disabled = false): CSSProperties => ({
  padding: '6px 12px',
  border: 'none',
  borderRadius: 4,
  color: '#ffffff',
  fontSize: 12,
  fontWeight: 600,
  background: disabled ? '#95a5a6' : background,
  cursor: disabled ? 'not-allowed' : 'pointer',
});

const SYNC_NOTE =
  'Cameras, films, lenses, custom settings and usage history sync to your account and to every device you sign in on. ' +
  'Sync runs when Kelvra starts while you are signed in, right after you sign in, and when you press Sync now.';

function fullName(session: PublicSession): string {
  return `${session.user?.first_name ?? ''} ${session.user?.last_name ?? ''}`.trim();
}

export function AccountPanel(props: AccountPanelProps) {
  const account = useAccount(props);
  const { session, offline, loading, deviceSigningOut, setConfirmOpen, signingOut, syncStatus, syncing } = account;

  if (!session) {
    return (
      <div id="account-panel" style={card(false)}>
        {loading ? (
          <p style={{ color: '#999', margin: 0 }}>Checking account…</p>
        ) : (
          <>
            <h3 style={{ fontSize: 16, margin: '0 0 8px' }}>Account</h3>
            <p style={{ color: '#999', margin: 0 }}>Not signed in.</p>
          </>
        )}
      </div>
    );
  }

  const name = fullName(session);
  const devices = session.devices ?? [];
  return (
    <div id="account-panel" style={card(true)}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12, flexWrap: 'wrap' }}>
        <div style={{ display: 'flex', alignItems: 'baseline' }}>
          <h3 style={{ fontSize: 16, margin: 0 }}>Account</h3>
          {offline && (
            <span style={{ fontSize: 12, color: '#f39c12', marginLeft: 10 }}>Offline: using last known status</span>
          )}
        </div>
        <div style={{ display: 'flex', gap: 8 }}>
          <button type="button" style={button('#7d7ac9')} onClick={() => void account.refresh()}>
            Refresh
          </button>
          <button
            type="button"
            style={button('#555')}
            onClick={() => openUrl(DASHBOARD_URL).catch((e) => console.error('Failed to open link:', e))}
          >
            Dashboard
          </button>
          <button
            type="button"
            style={button('#e74c3c', signingOut)}
            disabled={signingOut}
            onClick={() => setConfirmOpen(true)}
          >
            Sign out
          </button>
        </div>
      </div>
      <div style={{ fontSize: 14, color: '#999', lineHeight: 1.7, marginTop: 12 }}>
        <div>
          Signed in as: {name ? `${name} · ` : ''}
          {session.user?.email ?? ''}
        </div>
        <div>
          This device: {session.device_name}{' '}
          <span style={{ fontFamily: 'monospace', fontSize: 11 }}>({session.device_id})</span>
        </div>
      </div>
      <h4 style={{ fontSize: 14, margin: '16px 0 8px' }}>Signed-in devices</h4>
      {devices.length === 0 ? (
        <p style={{ fontSize: 13, color: '#999', margin: 0 }}>No devices listed.</p>
      ) : (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          {devices.map((d, i) => (
            <div
              key={`${d.device_id}-${i}`}
              className="account-device"
              style={{
                background: '#1a1a1a',
                borderRadius: 6,
                padding: '8px 12px',
                border: d.is_current ? '1px solid #7d7ac9' : '1px solid #333',
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'space-between',
                gap: 12,
              }}
            >
              <div>
                <div>
                  <span style={{ fontSize: 13, color: '#ddd' }}>{d.device_name || 'Unnamed device'}</span>
                  {d.is_current && <span style={{ fontSize: 11, color: '#b3b0ea', marginLeft: 8 }}>this device</span>}
                </div>
                <div style={{ fontSize: 12, color: '#888' }}>
                  {`${d.platform || 'unknown'} · ${(d.products ?? []).map(productLabel).join(', ')} · last seen ${relativeTime(d.last_seen_at)}`}
                </div>
              </div>
              {!d.is_current && (
                <button
                  type="button"
                  style={button('#e74c3c', deviceSigningOut !== null)}
                  disabled={deviceSigningOut !== null}
                  onClick={() => void account.deactivate(d)}
                >
                  {deviceSigningOut === d.device_id ? 'Signing out…' : 'Sign out'}
                </button>
              )}
            </div>
          ))}
        </div>
      )}
      <div style={{ marginTop: 16, paddingTop: 12, borderTop: '1px solid #444' }}>
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12 }}>
          <div id="account-sync-status" style={{ fontSize: 14, color: '#999' }}>
            Preset sync:{` last synced ${relativeTime(syncStatus?.last_sync)}`}
            {syncStatus && !syncStatus.ok && syncStatus.message && (
              <>
                {' · '}
                <span style={{ color: '#e74c3c' }}>{syncStatus.message}</span>
              </>
            )}
          </div>
          <button type="button" style={button('#27ae60', syncing)} disabled={syncing} onClick={() => void account.runSync()}>
            {syncing ? 'Syncing…' : 'Sync now'}
          </button>
        </div>
        <p style={{ fontSize: 12, color: '#777', margin: '8px 0 0' }}>{SYNC_NOTE}</p>
      </div>
      <ConfirmModal
        open={account.confirmOpen}
        onClose={() => setConfirmOpen(false)}
        onConfirm={() => void account.confirmSignOut()}
        title="Sign out of Kelvra?"
        message="Your presets stay on this computer and in your account."
        confirmText="Sign out"
        cancelText="Cancel"
        confirmStyle="danger"
      />
    </div>
  );
}
