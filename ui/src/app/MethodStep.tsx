import { useEffect } from 'react';
import { useFocusOnShow } from '../components/keyboard';
import { artwork } from '../lib/artwork';

/** Performance mark set once the frame showing the batch has been painted. */
export const BATCH_PAINTED_MARK = 'batch-screen-painted';

export interface MethodStepProps {
  photoCount: number;
  onManual: () => void;
}

const cardBase = {
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  gap: 16,
  padding: 32,
  borderRadius: 12,
  color: '#ffffff',
  position: 'relative',
  textAlign: 'center',
} as const;

export function MethodStep({ photoCount, onManual }: MethodStepProps) {
  const heading = useFocusOnShow<HTMLHeadingElement>();
  // Start-up timing: the frame with this step is painted right after the
  // animation frame callback, so a task queued from there runs after it.
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      setTimeout(() => performance.mark(BATCH_PAINTED_MARK), 0);
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <div id="method-step" style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0, overflowY: 'auto' }}>
      <div
        id="method-step-header"
        style={{
          padding: '24px 32px',
          background: '#1a1a1a',
          borderBottom: '2px solid #2c2c2c',
          display: 'flex',
          alignItems: 'center',
          gap: 20,
          color: '#ffffff',
        }}
      >
        <img className="wizard-step-header-icon" src={artwork.importMethod} alt="" />
        <div>
          <h2 ref={heading} tabIndex={-1} style={{ fontSize: 28 }}>
            Select Workflow
          </h2>
          <p style={{ color: '#bbbbbb', marginTop: 4 }}>
            How would you like to add metadata to your {photoCount} {photoCount === 1 ? 'photo' : 'photos'}?
          </p>
        </div>
      </div>
      <div style={{ display: 'flex', justifyContent: 'center' }}>
        <div
          id="method-step-grid"
          style={{
            display: 'grid',
            gridTemplateColumns: '1fr 1fr',
            gap: 32,
            maxWidth: 800,
            width: '100%',
            padding: 48,
            boxSizing: 'content-box',
          }}
        >
          <button
            type="button"
            id="method-button-kvdata"
            disabled
            style={{
              ...cardBase,
              background: '#2a2a2a',
              border: '3px solid #444444',
              opacity: 0.6,
              cursor: 'not-allowed',
            }}
          >
            <span
              className="method-badge"
              style={{
                position: 'absolute',
                top: -10,
                right: -10,
                background: '#ff6b35',
                color: '#ffffff',
                fontWeight: 700,
                textTransform: 'uppercase',
                fontSize: 12,
                borderRadius: 6,
                padding: '4px 10px',
              }}
            >
              Coming Soon
            </span>
            <img src={artwork.importData} alt="" style={{ height: 80, filter: 'grayscale(100%)' }} />
            <span style={{ fontSize: 20, fontWeight: 700 }}>Import .kvdata File</span>
            <span style={{ fontSize: 14, color: '#bbbbbb' }}>Batch import from Kelvra mobile app or other sources</span>
          </button>
          <button
            type="button"
            id="method-button-manual"
            className="method-card"
            style={{ ...cardBase, cursor: 'pointer' }}
            onClick={onManual}
          >
            <img src={artwork.writeData} alt="" style={{ height: 80 }} />
            <span style={{ fontSize: 20, fontWeight: 700 }}>Manual Entry</span>
            <span style={{ fontSize: 14, color: '#bbbbbb' }}>Enter metadata manually with preset support</span>
          </button>
        </div>
      </div>
    </div>
  );
}
