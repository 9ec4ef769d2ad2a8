import type { Ref } from 'react';
import { artwork } from '../lib/artwork';
import type { AppMode } from '../types/wizard';

export interface AppHeaderProps {
  appMode: AppMode;
  onCancel: () => void;
  onExit: () => void;
  /** The "Cancel & Return to Lightroom" button, for the keyboard to be handed to it. */
  cancelRef?: Ref<HTMLButtonElement>;
}

// The window has no frame of its own: the header is where it is dragged,
// and a double-click there maximises or restores it. The shell's own script
// does both for elements marked "data-kelvra-drag-region" and leaves the
// buttons inside them clickable.

const headerButton = {
  color: '#ffffff',
  fontWeight: 700,
  padding: '8px 16px',
  borderRadius: 6,
  border: 'none',
  cursor: 'pointer',
} as const;

export function AppHeader({ appMode, onCancel, onExit, cancelRef }: AppHeaderProps) {
  return (
    <header className="app-header gradient-header" data-kelvra-drag-region="">
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <div className="header-content">
          <img className="logo" src={artwork.kelvraLogo} alt="Kelvra" draggable={false} />
          <h1>Lightroom Plugin</h1>
        </div>
        <div>
          {appMode === 'helper' && (
            <button
              type="button"
              ref={cancelRef}
              id="header-cancel-button"
              style={{ ...headerButton, background: '#b84545' }}
              onClick={onCancel}
            >
              Cancel &amp; Return to Lightroom
            </button>
          )}
          {appMode === 'settings' && (
            <button
              type="button"
              id="header-exit-button"
              style={{ ...headerButton, background: '#7d7ac9' }}
              onClick={onExit}
            >
              Exit &amp; Return to Lightroom
            </button>
          )}
        </div>
      </div>
    </header>
  );
}
