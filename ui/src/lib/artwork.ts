// The page's pictures. Each import becomes a hashed file under /assets in
// the build (never inlined), so the embedded table serves them like any
// other file.
import kelvraLogo from '../assets/kelvra-logo.svg';
import importMethod from '../assets/import-method.svg';
import importData from '../assets/import-data.svg';
import writeData from '../assets/write-data.svg';
import importIcon from '../assets/import.svg';
import lrcPlugin from '../assets/LrC-Plugin.svg';
import film from '../assets/film.svg';
import cameras from '../assets/cameras.svg';
import lens from '../assets/lens.svg';
import lensSelected from '../assets/lens-selected.svg';
import lensUnselected from '../assets/lens-unselected.svg';
import singleLens from '../assets/single-lens.svg';
import multipleLenses from '../assets/multiple-lenses.svg';
import lensUltrawide from '../assets/lens-ultrawide.svg';
import lensWide from '../assets/lens-wide.svg';
import lensPrime from '../assets/lens-prime.svg';
import lensSmall from '../assets/lens-small.svg';
import lensLarge from '../assets/lens-large.svg';
import superTelephoto from '../assets/super-telephoto.svg';
import compactPrime from '../assets/compact-prime.svg';
import foldingCameraLens from '../assets/folding-camera-lens.svg';
import instantLens from '../assets/lenses/instant.svg';
import tlr from '../assets/tlr.svg';
import format35mm from '../assets/35mm.svg';
import mediumFormat from '../assets/medium-format.svg';
import largeFormat from '../assets/large-format.svg';
import instantFilm from '../assets/instant.svg';
import aps from '../assets/aps.svg';
import format110 from '../assets/110.png';
import customFilm from '../assets/custom-film.svg';
import editPencil from '../assets/edit-pencil.svg';
import trash from '../assets/trash.svg';
import settings from '../assets/settings.svg';
import diagnostics from '../assets/diagnostics.svg';
import license from '../assets/license.svg';
import metadataErase from '../assets/metadata-erase.svg';
import metarename from '../assets/metarename.svg';

export const artwork = {
  kelvraLogo,
  importMethod,
  importData,
  writeData,
  importIcon,
  lrcPlugin,
  film,
  cameras,
  lens,
  lensSelected,
  lensUnselected,
  singleLens,
  multipleLenses,
  customFilm,
  editPencil,
  trash,
  settings,
  diagnostics,
  license,
  metadataErase,
  metarename,
} as const;

/** The lens icon set, by the icon's file name (icon keys are "lenses/" + name). */
export const lensIcons = {
  'lens-ultrawide.svg': lensUltrawide,
  'lens-wide.svg': lensWide,
  'lens-prime.svg': lensPrime,
  'lens-small.svg': lensSmall,
  'lens-large.svg': lensLarge,
  'super-telephoto.svg': superTelephoto,
  'compact-prime.svg': compactPrime,
  'folding-camera-lens.svg': foldingCameraLens,
  'instant.svg': instantLens,
  'tlr.svg': tlr,
} as const;

/** The film format icon set. */
export const filmFormatIcons = {
  '35mm.svg': format35mm,
  'medium-format.svg': mediumFormat,
  'large-format.svg': largeFormat,
  'instant.svg': instantFilm,
  'aps.svg': aps,
  '110.png': format110,
} as const;
