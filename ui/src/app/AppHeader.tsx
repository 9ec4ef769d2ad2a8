import type { MouseEvent } from 'react';
import { artwork } from '../lib/artwork';
import { startDragging, toggleMaximize } from '../lib/commands';
import type { AppMode } from '../types/wizard';

export interface AppHeaderProps {
  appMode: AppMode;
  onCancel: () => void;
  onExit: () => void;
}

// The window has no frame of its own: the header is where it is dragged,
// and a double-click there maximises or restores it. Controls inside the
// header stay clickable.
function onHeaderMouseDown(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0) return;
  const target = event.target as Element;
  if (target.closest('button, a, input, select, textarea, [data-no-drag]')) return;
  const call = event.detail === 2 ? toggleMaximize() : startDragging();
  call.catch((error) => console.error('Window drag failed:', error));
}

const headerButton = {
  color: '#ffffff',
  fontWeight: 700,
  padding: '8px 16px',
  borderRadius: 6,
  border: 'none',
  cursor: 'pointer',
} as const;

export function AppHeader({ appMode, onCancel, onExit }: AppHeaderProps) {
  return (
    <header className="app-header gradient-header" data-drag-region="" onMouseDown={onHeaderMouseDown}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <div className="header-content">
          <img className="logo" src={artwork.kelvraLogo} alt="Kelvra" draggable={false} />
          <h1>Lightroom Plugin</h1>
        </div>
        <div data-no-drag="">
          {appMode === 'helper' && (
            <button
              type="button"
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
