// The Camera Settings tab: the frame sizes of each film format, built in
// and the user's own, with add, edit and remove.
import { artwork } from '../../lib/artwork';
import { FRAME_SIZES } from '../../lib/presets/built-in-tables';
import { addFrameSizeOption, removeFrameSizeOption, updateFrameSizeOption } from '../../lib/presets/frame-sizes';
import { AddRow, BLANK_LABEL, confirmRemoval, CustomRow, DefaultRow, type ConfigTabProps } from './config-rows';
import type { ConfigTabsState } from './config-tabs-state';
import { slugOfLabel } from './slug';
import { TabBody } from './TabBody';

export function CameraSettingsTab({
  config,
  frameConfig,
  reload,
  notify,
  ask,
  state,
}: ConfigTabProps & { state: ConfigTabsState['camera'] }) {
  const { addTexts, setAddTexts, editing, setEditing } = state;

  const add = async (format: string) => {
    const typed = addTexts[format] ?? '';
    const label = typed.trim();
    if (!label) {
      notify('warning', BLANK_LABEL);
      return;
    }
    try {
      await addFrameSizeOption(format, { value: slugOfLabel(typed), label });
      setAddTexts((t) => ({ ...t, [format]: '' }));
      await reload();
    } catch (error) {
      console.error('Failed to add frame size:', error);
      notify('error', 'Failed to add camera frame size. It may already exist.');
    }
  };

  const save = async () => {
    if (!editing) return;
    try {
      await updateFrameSizeOption(editing.format, editing.original, { value: editing.value, label: editing.label });
      await reload();
      setEditing(null);
    } catch (error) {
      console.error('Failed to update frame size:', error);
      notify('error', 'Failed to update camera frame size. It may already exist.');
    }
  };

  const remove = (format: string, value: string) => {
    confirmRemoval(
      { ask, reload, notify },
      {
        title: 'Remove Frame Size',
        question: 'Are you sure you want to remove this frame size?',
        removed: 'Camera frame size removed successfully!',
        failed: 'Failed to remove camera frame size.',
      },
      () => removeFrameSizeOption(format, value),
    );
  };

  return (
    <TabBody id="settings-camera-tab" icon={artwork.cameras} title="Camera Settings">
      <section className="settings-section">
        <h3>Camera Frame Sizes</h3>
        <h4>Frame Sizes</h4>
        <p className="settings-note">
          Frame sizes for each film format are shown below. Add custom frame sizes that will appear alongside the
          defaults in the camera creation wizard.
        </p>
        {config.filmFormats.map((format) => {
          const builtIn = Object.hasOwn(FRAME_SIZES, format.value) ? FRAME_SIZES[format.value] : [];
          const user = Object.hasOwn(frameConfig.userCustom, format.value) ? frameConfig.userCustom[format.value] : [];
          return (
            <div key={format.value} className="settings-format-group" data-format={format.value}>
              <h5 className="settings-format-label">{format.label}</h5>
              {builtIn.map((o) => (
                <DefaultRow key={o.value} option={o} />
              ))}
              <AddRow
                placeholder="Label (e.g., XPAN)"
                value={addTexts[format.value] ?? ''}
                onChange={(text) => setAddTexts((t) => ({ ...t, [format.value]: text }))}
                buttonText="Add Custom"
                onAdd={() => void add(format.value)}
              />
              {user.map((o) => (
                <CustomRow
                  key={o.value}
                  option={o}
                  editing={editing && editing.format === format.value && editing.original === o.value ? editing : null}
                  onEdit={() => setEditing({ format: format.value, original: o.value, value: o.value, label: o.label })}
                  onEditChange={(e) => setEditing({ ...e, format: format.value })}
                  onSave={() => void save()}
                  onCancel={() => setEditing(null)}
                  onRemove={() => remove(format.value, o.value)}
                />
              ))}
            </div>
          );
        })}
      </section>
    </TabBody>
  );
}
