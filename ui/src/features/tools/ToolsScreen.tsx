// The Tools screen: a frame around the one preset manager that the batch's
// mode picks, with the exit button and the managers' shared alert.
import { useCallback, useEffect, useState } from 'react';
import { AlertModal, type AlertType } from '../../components/dialogs';
import { useFocusOnShow } from '../../components/keyboard';
import { CameraManager } from './CameraManager';
import { FilmManager } from './FilmManager';
import { LensManager } from './LensManager';
import type { ManagerKind } from './labels';
import type { ShowAlert } from './show-alert';

export type ToolsMode = 'camera' | 'film' | 'lens';

export interface ToolsScreenProps {
  mode: ToolsMode;
  onExit: () => void;
}

const MANAGER_OF: Record<ToolsMode, ManagerKind> = { camera: 'cameras', film: 'films', lens: 'lenses' };

const ALERT_TITLES: Record<AlertType, string> = {
  success: 'Success',
  error: 'Error',
  warning: 'Warning',
  info: 'Info',
};

/** Line breaks in an alert's text show as line breaks. */
function MultilineText({ text }: { text: string }) {
  const lines = text.split('\n');
  return (
    <>
      {lines.map((line, i) => (
        <span key={i}>
          {line}
          {i < lines.length - 1 ? <br /> : null}
        </span>
      ))}
    </>
  );
}

export function ToolsScreen({ mode, onExit }: ToolsScreenProps) {
  const [active, setActive] = useState<ManagerKind>(MANAGER_OF[mode]);
  const heading = useFocusOnShow<HTMLHeadingElement>(active);
  const [alert, setAlert] = useState<{ open: boolean; message: string; type: AlertType }>({
    open: false,
    message: '',
    type: 'info',
  });

  useEffect(() => {
    setActive(MANAGER_OF[mode]);
  }, [mode]);

  const showAlert = useCallback<ShowAlert>((message, type = 'info') => {
    setAlert({ open: true, message, type });
  }, []);

  return (
    <div id="tools-root" className="tools-root">
      <div id="tools-header" className="tools-header">
        <div className="flex-between">
          <div>
            <h1 ref={heading} tabIndex={-1} className="tools-title">
              Tools &amp; Presets
            </h1>
            <p className="tools-subtitle">Manage your camera, film, and lens presets</p>
          </div>
          <button type="button" className="btn btn-exit-lightroom" onClick={onExit}>
            Exit &amp; Return to Lightroom
          </button>
        </div>
      </div>
      <div id="tools-content" className="tools-content">
        {active === 'cameras' && <CameraManager showAlert={showAlert} />}
        {active === 'films' && <FilmManager showAlert={showAlert} />}
        {active === 'lenses' && <LensManager showAlert={showAlert} />}
      </div>
      <AlertModal
        open={alert.open}
        onClose={() => setAlert({ open: false, message: '', type: 'info' })}
        title={ALERT_TITLES[alert.type]}
        message={<MultilineText text={alert.message} />}
        type={alert.type}
      />
    </div>
  );
}
