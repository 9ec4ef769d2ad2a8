// What the film step offers: the stored film presets, the film types and
// the formats (the built-ins, the user's and the icons they carry), loaded
// once when the step comes up. A load that fails leaves the built-ins.
import { useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { loadFilmPresets } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { FILM_FORMATS, FILM_TYPES, type CatalogueOption, type FilmFormatOption } from '../../lib/presets/built-in-tables';
import { getCurrentConfig } from '../../lib/presets/custom-config';
import type { FilmPreset } from '../../types/backend';
import { info, mergeFilmFormats } from './film-data';

export interface FilmCatalogue {
  presets: FilmPreset[];
  /** Changes the listed presets without a reload (a preset the step saved). */
  setPresets: Dispatch<SetStateAction<FilmPreset[]>>;
  filmTypes: CatalogueOption[];
  /** The formats as configured, which name a format. */
  configFormats: FilmFormatOption[];
  /** The formats offered, with their icons. */
  formats: FilmFormatOption[];
}

export function useFilmCatalogue(): FilmCatalogue {
  const [presets, setPresets] = useState<FilmPreset[]>([]);
  const [filmTypes, setFilmTypes] = useState<CatalogueOption[]>([...FILM_TYPES]);
  const [configFormats, setConfigFormats] = useState<FilmFormatOption[]>([...FILM_FORMATS]);
  const [formats, setFormats] = useState<FilmFormatOption[]>([...FILM_FORMATS]);

  useEffect(() => {
    info('Component mounted - loading presets and configuration');
    const loadPresets = async () => {
      info('Loading film presets...');
      try {
        const list = await loadFilmPresets();
        setPresets(list);
        info(`Loaded ${list.length} film presets`);
        if (list.length > 0) info(`Preset names: ${list.map((p) => p.name).join(', ')}`);
      } catch (e) {
        info(`Film presets load failed: ${errorMessage(e)}`);
      }
    };
    const loadConfig = async () => {
      info('Loading configuration...');
      try {
        const config = await getCurrentConfig();
        setConfigFormats(config.filmFormats);
        info('Configuration loaded: Success');
        info(`Film types count: ${config.filmTypes.length}`);
        info(`Film formats count: ${config.filmFormats.length}`);
        setFilmTypes(config.filmTypes);
      } catch (e) {
        info(`Configuration load failed: ${errorMessage(e)}`);
        setFilmTypes([...FILM_TYPES]);
      }
    };
    const loadFormats = async () => {
      info('Loading available film formats...');
      try {
        const config = await getCurrentConfig();
        info(`Found ${config.filmFormats.length} total formats (including defaults)`);
        const merged = mergeFilmFormats(config.filmFormats);
        info(`Using ${merged.length} total formats`);
        setFormats(merged);
      } catch (e) {
        info(`Film formats load failed: ${errorMessage(e)}`);
        setFormats([...FILM_FORMATS]);
      }
    };
    void Promise.all([loadPresets(), loadConfig(), loadFormats()]);
  }, []);

  return { presets, setPresets, filmTypes, configFormats, formats };
}
