// The panel under a film or camera step's changed form: update the preset
// the form edits, or name and save a new one.
import type { CSSProperties } from 'react';
import { enterDoes } from '../keyboard';
import { ACCENT } from './step-palette';
import type { PresetChoice } from './usePresetChoice';

const savePanelStyle: CSSProperties = {
  marginTop: 24,
  padding: 20,
  background: '#232323',
  border: `2px solid ${ACCENT}`,
  borderRadius: 8,
  display: 'flex',
  flexWrap: 'wrap',
  alignItems: 'center',
  gap: 12,
};

function panelButtonStyle(background: string, color = '#fff'): CSSProperties {
  return { background, color, borderRadius: 6, padding: '10px 20px' };
}

/** What a step's save panel says, and the ids it carries. */
export interface SavePanelTexts {
  id: string;
  updateText: string;
  saveAsNewText: string;
  nameLabel: string;
  nameInputId: string;
  namePlaceholder: string;
  saveText: string;
}

/** What the panel's buttons do: the step's own rules. */
export interface SavePanelActions {
  updateDisabled?: boolean;
  onUpdate: () => void;
  onStartSaveAsNew: () => void;
  saveDisabled?: boolean;
  onSave: () => void;
  /** Shown as "Cancel" when given. */
  onCancel?: () => void;
}

export interface SavePanelProps extends SavePanelActions {
  texts: SavePanelTexts;
  choice: Pick<PresetChoice<unknown>, 'loaded' | 'saveAsNew' | 'name' | 'setName'>;
}

/** The panel under a changed form: update the picked preset, or name and save a new one. */
export function SavePanel(p: SavePanelProps) {
  const { texts, choice } = p;
  // A picked preset outside save-as-new mode: offer update or save as new.
  const offerUpdate = !!choice.loaded && !choice.saveAsNew;
  // Enter in the name field saves, as the button does.
  return (
    <div id={texts.id} style={savePanelStyle} onKeyDown={offerUpdate ? undefined : enterDoes(p.onSave, !p.saveDisabled)}>
      {offerUpdate ? (
        <>
          <button type="button" className="btn" style={panelButtonStyle('#27ae60')} disabled={p.updateDisabled} onClick={p.onUpdate}>
            {texts.updateText}
          </button>
          <button type="button" className="btn" style={panelButtonStyle(ACCENT)} onClick={p.onStartSaveAsNew}>
            {texts.saveAsNewText}
          </button>
        </>
      ) : (
        <>
          <label className="form-label" htmlFor={texts.nameInputId} style={{ marginBottom: 0 }}>
            {texts.nameLabel}
          </label>
          <input
            id={texts.nameInputId}
            className="form-input"
            type="text"
            style={{ flex: 1, minWidth: 200 }}
            value={choice.name}
            placeholder={texts.namePlaceholder}
            onChange={(e) => choice.setName(e.target.value)}
          />
          <button type="button" className="btn" style={panelButtonStyle(ACCENT)} disabled={p.saveDisabled} onClick={p.onSave}>
            {texts.saveText}
          </button>
          {p.onCancel && (
            <button type="button" className="btn" style={panelButtonStyle('#e74c3c')} onClick={p.onCancel}>
              Cancel
            </button>
          )}
        </>
      )}
    </div>
  );
}
