// The lenses step's first choice: no lens data, one lens for every frame, or
// a lens per frame in the frame selector.
import { artwork } from '../../../lib/artwork';
import type { LensModeProps } from '../lens-modes';

export interface NoLensModeProps extends LensModeProps {
  onSingle: () => void;
  onContinue: () => void;
}

/** Called as a function, as `singleLensMode` is (which says why). */
export function noLensMode({ header, photoCount, bottomClass, onSingle, onMultiple, onBack, onContinue }: NoLensModeProps) {
  return (
    <>
      <div className="lenses-none">
        {header}
        <div className="lenses-none__body">
          <h3>Lens Assignment Mode</h3>
          <p>You can assign lens data to your photos, use a single lens for all frames, or manage multiple lenses</p>
          <div className="lenses-mode-cards">
            <button type="button" className="method-card lenses-mode-card is-current" aria-current="true">
              <img src={artwork.lensUnselected} alt="" />
              <span className="lenses-mode-card__title">No Lens Data</span>
              <span className="lenses-mode-card__text">Skip lens assignment entirely</span>
            </button>
            <button type="button" className="method-card lenses-mode-card" onClick={onSingle}>
              <img src={artwork.singleLens} alt="" />
              <span className="lenses-mode-card__title">Single Lens</span>
              <span className="lenses-mode-card__text">{`Use one lens for all ${photoCount} frames`}</span>
            </button>
            <button type="button" className="method-card lenses-mode-card" onClick={onMultiple}>
              <img src={artwork.multipleLenses} alt="" />
              <span className="lenses-mode-card__title">Multiple Lenses</span>
              <span className="lenses-mode-card__text">Opens full-screen frame selector to assign different lenses to different frames</span>
            </button>
          </div>
          <p className="lenses-none__note">
            No lens metadata will be attached to your photos. You can continue without adding lens details or switch to another mode at any time.
          </p>
        </div>
      </div>
      <div className={bottomClass}>
        <button type="button" className="btn btn-secondary" onClick={onBack}>← Back to Camera</button>
        <button type="button" className="btn btn-primary" onClick={onContinue}>Continue Without Lens Data →</button>
      </div>
    </>
  );
}
