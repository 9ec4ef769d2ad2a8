// The dialog where the user decides, preset by preset, what happens to
// incoming presets that match stored ones.
import { useEffect, useState } from 'react';
import { Modal } from '../../components/dialogs';
import type { BackupConflict, BackupDecision, BackupInvalid } from '../../types/backend';
import { presetDetails, presetTitle, type PresetKindSingular } from './labels';
import { decisionKey } from './transfer';

const ACTIONS: { action: string; label: string }[] = [
  { action: 'skip', label: 'Skip' },
  { action: 'replace', label: 'Replace Existing' },
  { action: 'add', label: 'Add Anyway' },
];

export interface ImportConflictDialogProps {
  open: boolean;
  conflicts: BackupConflict[];
  invalid: BackupInvalid[];
  onCancel: () => void;
  onApply: (decisions: BackupDecision[]) => void;
}

function Column({ label, kind, record }: { label: string; kind: PresetKindSingular; record: Record<string, unknown> | null }) {
  return (
    <div className="import-conflict-column">
      <div className="import-conflict-label">{label}</div>
      <div className="import-conflict-title">{presetTitle(kind, record)}</div>
      <div className="import-conflict-details">
        {presetDetails(kind, record).map((line, i) => (
          <span key={i}>{line}</span>
        ))}
      </div>
    </div>
  );
}

export function ImportConflictDialog({ open, conflicts, invalid, onCancel, onApply }: ImportConflictDialogProps) {
  const [decisions, setDecisions] = useState<BackupDecision[]>([]);

  // Every conflict starts at "skip", also when the list changes while open.
  useEffect(() => {
    if (open) setDecisions(conflicts.map((c) => ({ kind: c.kind, incoming_index: c.incoming_index, action: 'skip' })));
  }, [open, conflicts]);

  const choose = (c: BackupConflict, action: string) => {
    const key = decisionKey(c);
    setDecisions((list) => [
      ...list.filter((d) => decisionKey(d) !== key),
      { kind: c.kind, incoming_index: c.incoming_index, action },
    ]);
  };

  return (
    <Modal open={open} onClose={onCancel} title="Resolve Import Conflicts" className="modal-import-conflicts">
      <div className="import-conflict-summary">
        <span>{`${conflicts.length} conflict(s) need a decision.`}</span>
        {invalid.length > 0 && (
          <span className="import-conflict-invalid-count">{`${invalid.length} item(s) will be skipped due to missing data.`}</span>
        )}
      </div>
      {invalid.length > 0 && (
        <div className="import-conflict-invalid">
          <div className="import-conflict-section-title">Skipped items</div>
          {invalid.map((item, i) => (
            <div className="import-conflict-invalid-row" key={i}>
              <span className="import-conflict-kind">{item.kind.toUpperCase()}</span>
              <div className="import-conflict-invalid-content">
                <span className="import-conflict-title">{presetTitle(item.kind, item.incoming)}</span>
                <span className="import-conflict-reason">{item.reason}</span>
              </div>
            </div>
          ))}
        </div>
      )}
      <div className="import-conflict-list">
        {conflicts.map((c) => {
          const key = decisionKey(c);
          const current = decisions.find((d) => decisionKey(d) === key)?.action ?? 'skip';
          return (
            <div className="import-conflict-card" key={key}>
              <span className="import-conflict-kind">{c.kind.toUpperCase()}</span>
              <div className="import-conflict-compare">
                <Column label="Incoming" kind={c.kind} record={c.incoming} />
                <Column label="Existing" kind={c.kind} record={c.existing} />
              </div>
              <div className="import-conflict-actions">
                {ACTIONS.map((a) => (
                  <label className="import-conflict-option" key={a.action}>
                    <input
                      type="radio"
                      name={`decision-${key}`}
                      value={a.action}
                      checked={current === a.action}
                      onChange={() => choose(c, a.action)}
                    />
                    {a.label}
                  </label>
                ))}
              </div>
            </div>
          );
        })}
      </div>
      <div className="import-conflict-footer">
        <button type="button" className="modal-button modal-button-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="modal-button modal-button-primary" onClick={() => onApply(decisions)}>
          Apply Import
        </button>
      </div>
    </Modal>
  );
}
