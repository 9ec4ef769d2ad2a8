import { describe, expect, it } from 'vitest';
import { storedDocument, useStoredConfig } from '../../test/stored-config';
import { getCurrentConfig } from './custom-config';
import { addFrameSizeOption, frameSizeCache, getFrameSizeOptions, removeFrameSizeOption, updateFrameSizeOption } from './frame-sizes';

describe('frame sizes through the bridge', () => {
  const store = useStoredConfig();

  it('offers user frame sizes after the built-in ones, without repeats', async () => {
    store.text = storedDocument({
      customFrameSizeConfig: {
        userCustom: { medium_format: [{ value: '6x6', label: 'dup' }, { value: '6x3', label: '6×3' }] },
      },
    });
    const options = await getFrameSizeOptions('medium_format');
    expect(options.map((o) => o.value)).toEqual(['6x6', '6x7', '6x9', '6x4.5', '6x8', '6x12', '6x17', '6x3']);
    expect(options[0].label).toBe('6×6');
  });

  it('keeps no trace of a frame-size change whose save failed, and still reports the failure', async () => {
    await expect(addFrameSizeOption('35mm', { value: '24x36', label: 'x' })).rejects.toThrow(
      'This frame size already exists in the default options',
    );
    await expect(addFrameSizeOption('35mm', { value: '24x65', label: 'Pano' })).rejects.toBe('Command save_custom_config not found');
    expect(console.error).toHaveBeenCalledWith('Failed to save frame size config:', 'Command save_custom_config not found');
    // Not offered, and a second try is a second save, not a duplicate.
    expect((await getFrameSizeOptions('35mm')).map((o) => o.value)).toEqual(['24x36', '18x24']);
    await expect(addFrameSizeOption('35mm', { value: '24x65', label: 'Pano' })).rejects.toBe('Command save_custom_config not found');
    expect(store.bridge.callsOf('save_custom_config')).toHaveLength(2);
    expect(frameSizeCache?.userCustom).toEqual({});
    await removeFrameSizeOption('aps', 'x'); // no user list: nothing happens
    expect(store.bridge.callsOf('save_custom_config')).toHaveLength(2);
  });

  // What is stored, and a save that fails until `failing` is cleared.
  function storeWithFailingSave(userCustom: object) {
    const saved: { customFrameSizeConfig: { userCustom: Record<string, { value: string }[]> } }[] = [];
    const control = { failing: true };
    store.text = storedDocument({ customFrameSizeConfig: { userCustom, lastModified: 'L' } });
    store.bridge.on('save_custom_config', ({ config }) => {
      if (control.failing) throw 'Failed to save config: disk full';
      saved.push(JSON.parse(config as string));
      store.text = config as string;
    });
    return { saved, control };
  }

  it('retries a failed removal or edit on what is stored', async () => {
    storeWithFailingSave({ '35mm': [{ value: 'xpan', label: 'XPAN' }] });
    for (let i = 0; i < 2; i += 1) {
      await expect(removeFrameSizeOption('35mm', 'xpan')).rejects.toBe('Failed to save config: disk full');
      expect((await getFrameSizeOptions('35mm')).map((o) => o.value)).toEqual(['24x36', '18x24', 'xpan']);
    }
    await expect(updateFrameSizeOption('35mm', 'xpan', { value: 'xpan', label: 'Wide' })).rejects.toBe('Failed to save config: disk full');
    expect((await getFrameSizeOptions('35mm'))[2]).toEqual({ value: 'xpan', label: 'XPAN' });
    expect(store.bridge.callsOf('save_custom_config')).toHaveLength(3);
  });

  it('does not drop an entry whose removal failed when the next addition is saved', async () => {
    const { saved, control } = storeWithFailingSave({ '35mm': [{ value: 'xpan', label: 'XPAN' }] });
    await expect(removeFrameSizeOption('35mm', 'xpan')).rejects.toBe('Failed to save config: disk full');
    control.failing = false;
    await addFrameSizeOption('35mm', { value: '24x65', label: 'Pano' });
    expect(saved).toHaveLength(1);
    expect(saved[0].customFrameSizeConfig.userCustom['35mm'].map((o) => o.value)).toEqual(['xpan', '24x65']);
    expect((await getFrameSizeOptions('35mm')).map((o) => o.value)).toEqual(['24x36', '18x24', 'xpan', '24x65']);
  });

  it.each([
    ['a text', 'xpan'],
    ['a number', 5],
    ['null', null],
    ['an object', { value: 'xpan', label: 'XPAN' }],
  ])('counts a stored frame-size entry that is %s as none', async (_what, entry) => {
    store.text = storedDocument({
      customFrameSizeConfig: { userCustom: { '35mm': entry, medium_format: [{ value: '6x3', label: '6×3' }, 7, null] } },
    });
    expect((await getFrameSizeOptions('35mm')).map((o) => o.value)).toEqual(['24x36', '18x24']);
    expect((await getFrameSizeOptions('medium_format')).slice(-1)).toEqual([{ value: '6x3', label: '6×3' }]);
    expect((await getCurrentConfig()).frameSizeConfig.userCustom).toEqual({ medium_format: [{ value: '6x3', label: '6×3' }] });
    // An addition for that format starts a list of its own.
    const sent: string[] = [];
    store.bridge.on('save_custom_config', ({ config }) => {
      sent.push(config as string);
    });
    await addFrameSizeOption('35mm', { value: '24x65', label: 'Pano' });
    expect(JSON.parse(sent[0]).customFrameSizeConfig.userCustom['35mm']).toEqual([{ value: '24x65', label: 'Pano' }]);
  });
});
