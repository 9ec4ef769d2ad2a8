// The dialog where the user decides, preset by preset, what happens to
// incoming presets that match stored ones.
import { memo, useCallback, useEffect, useMemo, useState } from 'react';
import { Modal } from '../../components/dialogs';
import { drawPieces, useGridWindow } from '../../components/use-grid-window';
import type { BackupConflict, BackupDecision, BackupInvalid } from '../../types/backend';
import { presetDetails, presetTitle, type PresetKindSingular } from './labels';
import { decisionKey } from './transfer';

/** A list of at most this many conflicts is drawn whole. */
const WHOLE_UP_TO = 40;
/** A card's height before one was drawn: its kind, two columns of details and the choices. */
const ESTIMATE = { row: 190, fullRow: 190 };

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

// The decision list, by decision key in the order it is sent: a Map keeps
// the order its keys were set in, so taking a card's entry out and putting
// the new one at the end is a delete and a set, and each card finds its
// entry without going through the list (thousands of cards, each looking
// through thousands of entries, took the page minutes).
type Decisions = Map<string, BackupDecision>;

function allSkipped(conflicts: BackupConflict[]): Decisions {
  const list: Decisions = new Map();
  for (const c of conflicts) list.set(decisionKey(c), { kind: c.kind, incoming_index: c.incoming_index, action: 'skip' });
  return list;
}

interface CardProps {
  conflict: BackupConflict;
  action: string;
  onChoose: (c: BackupConflict, action: string) => void;
}

// Drawn again only when its own decision changes.
const ConflictCard = memo(function ConflictCard({ conflict: c, action, onChoose }: CardProps) {
  const key = decisionKey(c);
  return (
    <div className="import-conflict-card">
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
              checked={action === a.action}
              onChange={() => onChoose(c, a.action)}
            />
            {a.label}
          </label>
        ))}
      </div>
    </div>
  );
});

export function ImportConflictDialog({ open, conflicts, invalid, onCancel, onApply }: ImportConflictDialogProps) {
  const [decisions, setDecisions] = useState<Decisions>(() => new Map());
  // A backup onto a full catalogue brings thousands of conflicts: only the
  // cards near the view are drawn (components/use-grid-window.ts), the rest
  // stands as empty blocks of their height, and the pane scrolls as before.
  const entries = useMemo(() => ({ keys: conflicts.map(decisionKey), fullRow: conflicts.map(() => false) }), [conflicts]);
  const win = useGridWindow({ ...entries, estimate: ESTIMATE, wholeUpTo: WHOLE_UP_TO });

  // Every conflict starts at "skip", also when the list changes while open.
  useEffect(() => {
    if (open) setDecisions(allSkipped(conflicts));
  }, [open, conflicts]);

  const choose = useCallback((c: BackupConflict, action: string) => {
    const key = decisionKey(c);
    setDecisions((list) => {
      const next = new Map(list);
      next.delete(key);
      next.set(key, { kind: c.kind, incoming_index: c.incoming_index, action });
      return next;
    });
  }, []);

  const cards = drawPieces(
    win.pieces,
    (i) => {
      const key = entries.keys[i];
      return <ConflictCard key={key} conflict={conflicts[i]} action={decisions.get(key)?.action ?? 'skip'} onChoose={choose} />;
    },
    (key, height) => <div key={key} className="import-conflict-block" aria-hidden="true" style={{ height }} />,
  );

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
      <div className="import-conflict-list" ref={win.gridRef} onFocus={win.onFocus} onBlur={win.onBlur}>
        {cards}
      </div>
      <div className="import-conflict-footer">
        <button type="button" className="modal-button modal-button-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="modal-button modal-button-primary" onClick={() => onApply([...decisions.values()])}>
          Apply Import
        </button>
      </div>
    </Modal>
  );
}
