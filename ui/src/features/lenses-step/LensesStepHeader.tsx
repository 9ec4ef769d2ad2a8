// The lenses step's header, over its "none" and "single" modes.
import type { Ref } from 'react';
import { artwork } from '../../lib/artwork';

export function LensesStepHeader({ heading }: { heading: Ref<HTMLHeadingElement> }) {
  return (
    <div className="lenses-step-header">
      <img className="wizard-step-header-icon" src={artwork.lens} alt="" />
      <div>
        <h2 ref={heading} tabIndex={-1}>Assign Lenses</h2>
        <p>Choose how you want to assign lens data</p>
      </div>
    </div>
  );
}
