// The frame selector's left pane: the batch lens list, the "My Lenses"
// drawer of stored presets, the lens form and the icon picker.
import { memo, useEffect, useRef, useState } from 'react';
import { AlertModal } from '../../../components/dialogs';
import { useKeptFocus } from '../../../components/keyboard';
import { usePresetUsageState } from '../../../lib/presets/usage';
import type { LensPreset } from '../../../types/backend';
import type { BatchLens, CameraData } from '../../../types/wizard';
import { BatchLensItems } from './BatchLensItems';
import { LensDrawer } from './LensDrawer';
import { LensForm } from './LensForm';
import { LensIconPicker } from './LensIconPicker';
import { batchLensFromPreset, cameraKeyAndName, useStoredLensPresets, withStoredPreset } from '../lens-presets';
import type { LensListOps } from './use-assignments';
import { useLensDrawer } from './use-lens-drawer';
import { useLensForm } from './use-lens-form';

/**
 * Where the keyboard goes when the pane's control it was on goes (a drawer
 * row that joined the batch finds its neighbour itself): after the drawer
 * closed, "My Lenses"; in the open form, the control the save options
 * became, else its submit button, else its first field; after the form
 * closed, "Add" when it was cancelled, else the active lens (the one just
 * added or updated), else the first lens of the list, else "Add".
 */
function afterLensPane(pane: HTMLElement, dropped: HTMLElement): HTMLElement | null {
  const q = (selector: string) => pane.querySelector<HTMLElement>(selector);
  if (dropped.matches('.lens-drawer__row')) return null;
  const add = q('.lens-panel__add');
  if (dropped.closest('.lens-drawer') && !q('.lens-drawer')) return q('.lens-panel__my-lenses');
  const form = q('.lens-form');
  if (form) {
    return (
      form.querySelector<HTMLElement>('.lenses-form__save input, .lenses-form__save button:not(:disabled)') ??
      form.querySelector<HTMLElement>('.lens-form__submit:not(:disabled)') ??
      form.querySelector<HTMLElement>('input:not(:disabled)')
    );
  }
  if (dropped.matches('.lens-form__cancel')) return add;
  return q('.lens-panel__item.is-active') ?? q('.lens-panel__item') ?? add;
}

export interface LensPanelProps {
  lenses: BatchLens[];
  active: BatchLens | null;
  camera: CameraData | null;
  ops: LensListOps;
}

// Drawn again only when its own properties change, not with each batch of
// thumbnails that the strips beside it receive.
export const LensPanel = memo(function LensPanel({ lenses, active, camera, ops }: LensPanelProps) {
  const { presets, setPresets, reload } = useStoredLensPresets();
  const usage = usePresetUsageState();
  const drawer = useLensDrawer(presets, lenses, usage, camera);
  const [alert, setAlert] = useState<string | null>(null);
  const form = useLensForm({
    active,
    onAppend: ops.append,
    onReplace: ops.replace,
    onSelect: ops.select,
    onOpen: () => drawer.setOpen(false),
    onSaved: (stored: LensPreset, replacing?: string) => setPresets((list) => withStoredPreset(list, stored, replacing)),
    onError: setAlert,
  });
  const [iconFor, setIconFor] = useState<BatchLens | null>(null);
  const paneRef = useRef<HTMLDivElement>(null);
  useKeptFocus(paneRef, (dropped) => (paneRef.current ? afterLensPane(paneRef.current, dropped) : null));

  useEffect(() => {
    void reload();
  }, [reload]);

  const toggleDrawer = () => {
    if (!drawer.open) {
      form.hide();
      // The drawer lists what is stored each time it opens.
      void reload();
    }
    drawer.setOpen((o) => !o);
  };

  return (
    <div className="lens-panel" ref={paneRef}>
      <div className="lens-panel__head">
        <h3>Lens Management</h3>
        <p>Add, remove, or select lenses for frame assignment</p>
      </div>
      <div
        className="lens-panel__list"
        onClick={(e) => {
          if (e.target === e.currentTarget) ops.select(null);
        }}
      >
        <BatchLensItems lenses={lenses} active={active} onSelect={ops.select} onRemove={ops.remove} onIconBox={setIconFor} />
        {drawer.open && (
          <LensDrawer
            drawer={drawer}
            presets={presets}
            usage={usage}
            cameraKey={cameraKeyAndName(camera).cameraKey}
            onAdd={(p) => ops.append(batchLensFromPreset(p))}
          />
        )}
      </div>
      <div className="lens-panel__buttons">
        <button type="button" className={`btn btn-secondary lens-panel__my-lenses${drawer.open ? ' is-active' : ''}`} onClick={toggleDrawer}>My Lenses</button>
        <div className="lens-panel__row">
          <button type="button" className="btn btn-secondary lens-panel__add" onClick={form.openAdd}>{form.open && !form.editing ? 'Close' : 'Add'}</button>
          <button type="button" className="btn btn-secondary" disabled={!active && !(form.open && form.editing)} onClick={form.openEdit}>{form.open && form.editing ? 'Close' : 'Edit'}</button>
          <button type="button" className="btn btn-secondary" disabled={!active} onClick={() => active && ops.remove(active)}>Remove</button>
        </div>
      </div>
      {form.open && <LensForm form={form} />}
      <LensIconPicker lens={iconFor} onPick={ops.setIcon} onClose={() => setIconFor(null)} />
      <AlertModal open={alert !== null} onClose={() => setAlert(null)} title="Error" message={alert ?? ''} type="error" />
    </div>
  );
});
