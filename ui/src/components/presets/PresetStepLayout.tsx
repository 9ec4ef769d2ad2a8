// The frame the film and camera steps share: the pane with the step's
// heading, its two-column form and the save panel under it, the bottom bar,
// the failed-save alert, and the form's parts (text fields, the grid of format buttons). Each step
// supplies its own texts, fields and rules; the list on the left is
// PresetSidebar.
import { useRef, type CSSProperties, type ReactNode } from 'react';
import { AlertModal } from '../dialogs';
import { useFocusOnShow, useKeptFocus } from '../keyboard';
import { SavePanel, type SavePanelActions, type SavePanelTexts } from './SavePanel';
import { AMBER, SIDEBAR_WIDTH } from './step-palette';
import type { PresetChoice } from './usePresetChoice';

export interface FormatButtonOption {
  value: string;
  label: string;
  image: string;
}

/** Three columns of format buttons; the chosen one has an amber border. */
export function FormatButtonGrid({
  options,
  value,
  onChoose,
  className,
}: {
  options: readonly FormatButtonOption[];
  value: string;
  onChoose: (value: string) => void;
  className: string;
}) {
  return (
    <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 12 }}>
      {options.map((o) => {
        const chosen = o.value === value;
        return (
          <button
            key={o.value}
            type="button"
            className={chosen ? `${className} chosen` : className}
            aria-pressed={chosen}
            onClick={() => onChoose(o.value)}
            style={{
              display: 'flex',
              flexDirection: 'column',
              alignItems: 'center',
              gap: 8,
              padding: '14px 8px',
              background: chosen ? '#3a3424' : '#2a2a2a',
              border: `2px solid ${chosen ? AMBER : '#444'}`,
              borderRadius: 8,
              color: '#fff',
              fontSize: 13,
              fontWeight: 600,
              cursor: 'pointer',
            }}
          >
            <img src={o.image} alt="" style={{ width: 40, height: 40, objectFit: 'contain' }} />
            <span>{o.label}</span>
          </button>
        );
      })}
    </div>
  );
}

/** The step's heading, which takes the focus when the step comes up. */
function StepHeading({ icon, title, subtitle }: { icon: string; title: string; subtitle: string }) {
  const heading = useFocusOnShow<HTMLHeadingElement>();
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 20, color: '#fff', marginBottom: 24 }}>
      <img className="wizard-step-header-icon" src={icon} alt="" />
      <div>
        <h2 ref={heading} tabIndex={-1} style={{ fontSize: 28 }}>
          {title}
        </h2>
        <p style={{ color: '#bbbbbb', marginTop: 4 }}>{subtitle}</p>
      </div>
    </div>
  );
}

/** What a step's bottom bar says, and the ids it carries. */
export interface StepNavTexts {
  id: string;
  backId: string;
  backText: string;
  continueId: string;
  continueText: string;
}

function StepBottomNav({
  texts: { id, backId, backText, continueId, continueText },
  onBack,
  canContinue,
  onContinue,
}: {
  texts: StepNavTexts;
  onBack: () => void;
  canContinue: boolean;
  onContinue: () => void;
}) {
  return (
    <div
      id={id}
      className="wizard-bottom-nav nav-container"
      style={{ padding: '16px 32px', borderTop: '2px solid #2c2c2c', background: '#1a1a1a' }}
    >
      <button type="button" id={backId} className="btn btn-secondary" onClick={onBack} style={{ borderRadius: 6 }}>
        {backText}
      </button>
      <button
        type="button"
        id={continueId}
        className={canContinue ? 'btn btn-success' : 'btn btn-neutral'}
        disabled={!canContinue}
        onClick={onContinue}
        style={{ borderRadius: 6 }}
      >
        {continueText}
      </button>
    </div>
  );
}

/** What a step's frame says, and the ids it carries. */
export interface StepFrameTexts {
  rootId: string;
  paneId: string;
  heading: { icon: string; title: string; subtitle: string };
  formId: string;
  save: SavePanelTexts;
  nav: StepNavTexts;
}

export interface StepFrameProps {
  texts: StepFrameTexts;
  sidebar: ReactNode;
  /** The form's own heading over its two columns. */
  formTitle: string;
  /** The form's two columns. */
  children: ReactNode;
  /** The form's preset: the save panel under the columns while the form differs from it, and a failed save's alert. */
  choice: Pick<PresetChoice<unknown>, 'modified' | 'loaded' | 'selectedId' | 'saveAsNew' | 'name' | 'setName' | 'error' | 'setError'>;
  saveActions: SavePanelActions;
  canContinue: boolean;
  onBack: () => void;
  onContinue: () => void;
}

/**
 * Where the keyboard goes when the save panel's control it was on goes: the
 * panel's first control when the panel changed (the name field once "Save
 * as New" was pressed, the update button once the naming was cancelled);
 * once the panel closed after a save, the card of the preset saved, which
 * the list shows selected; else "Continue".
 */
function afterSavePanel(root: HTMLElement, texts: StepFrameTexts, selectedId: string | null): HTMLElement | null {
  const panel = root.querySelector<HTMLElement>(`#${texts.save.id}`);
  const first = panel?.querySelector<HTMLElement>('input, button:not(:disabled)');
  if (first) return first;
  if (selectedId !== null) {
    const card = [...root.querySelectorAll<HTMLElement>('.preset-card')].find((c) => c.dataset.presetId === selectedId);
    if (card) return card;
  }
  return root.querySelector<HTMLElement>(`#${texts.nav.continueId}:not(:disabled)`);
}

/** The step's frame: side panel, the heading and form in the pane beside it, bottom bar below. */
export function StepFrame({ texts, sidebar, formTitle, children, choice, saveActions, canContinue, onBack, onContinue }: StepFrameProps) {
  const root = useRef<HTMLDivElement>(null);
  const paneRef = useRef<HTMLDivElement>(null);
  useKeptFocus(paneRef, () => (root.current ? afterSavePanel(root.current, texts, choice.selectedId) : null));
  const pane: CSSProperties = {
    marginLeft: SIDEBAR_WIDTH,
    flex: 1,
    minWidth: 0,
    overflowY: 'auto',
    padding: '32px 40px',
  };
  return (
    <div ref={root} id={texts.rootId} style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0, height: '100%' }}>
      <div style={{ position: 'relative', display: 'flex', flex: 1, minHeight: 0 }}>
        {sidebar}
        <div ref={paneRef} id={texts.paneId} className="wizard-pane-enter-from-right" style={pane}>
          <StepHeading {...texts.heading} />
          {/* As wide as its pane allows, up to 1200: the pane beside the list is
              narrower than 900 at the window's own sizes, and a form held wider
              would scroll sideways. */}
          <div id={texts.formId} style={{ maxWidth: 1200 }}>
            <h3 style={{ color: '#fff', fontSize: 20, marginBottom: 20 }}>{formTitle}</h3>
            <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 32 }}>{children}</div>
            {choice.modified && <SavePanel texts={texts.save} choice={choice} {...saveActions} />}
          </div>
          <AlertModal open={choice.error !== ''} onClose={() => choice.setError('')} title="Error" message={choice.error} type="error" />
        </div>
      </div>
      <StepBottomNav texts={texts.nav} onBack={onBack} canContinue={canContinue} onContinue={onContinue} />
    </div>
  );
}

export interface TextFieldProps {
  id: string;
  label: string;
  optional?: boolean;
  value: string;
  placeholder: string;
  onChange: (value: string) => void;
}

/** A labelled text field of the step forms; "(Optional)" marks a field that may stay empty. */
export function TextField({ id, label, optional = false, value, placeholder, onChange }: TextFieldProps) {
  return (
    <div style={{ marginBottom: 20 }}>
      <label className={optional ? 'form-label-optional' : 'form-label'} htmlFor={id}>
        {label}
        {optional && (
          <>
            {' '}
            <span>(Optional)</span>
          </>
        )}
      </label>
      <input id={id} className="form-input" type="text" value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
    </div>
  );
}
