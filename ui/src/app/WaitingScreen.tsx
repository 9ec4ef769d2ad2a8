import { useFocusOnShow } from '../components/keyboard';

export interface WaitingScreenProps {
  loading: boolean;
  eventManifestPath: string | null;
  errorText: string | null;
  onRetry: () => void;
}

export function WaitingScreen({ loading, eventManifestPath, errorText, onRetry }: WaitingScreenProps) {
  const heading = useFocusOnShow<HTMLHeadingElement>();
  return (
    <div
      id="waiting-screen"
      style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', overflow: 'auto', padding: 24 }}
    >
      <div
        style={{
          maxWidth: 500,
          color: '#ffffff',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          gap: 16,
          textAlign: 'center',
        }}
      >
        <h2 ref={heading} tabIndex={-1} style={{ fontSize: 18 }}>{loading ? 'Loading manifest...' : 'Waiting for Lightroom selection...'}</h2>
        <p style={{ fontSize: 14, opacity: 0.8 }}>Kelvra will continue once it detects your selected photos.</p>
        {eventManifestPath && (
          <p id="waiting-manifest-path" style={{ fontSize: 12, opacity: 0.6, wordBreak: 'break-all' }}>
            Manifest path: {eventManifestPath}
          </p>
        )}
        {errorText && (
          <div
            id="waiting-error"
            role="alert"
            style={{
              color: '#ff6b6b',
              background: 'rgba(255, 107, 107, 0.1)',
              border: '2px solid #ff6b6b',
              borderRadius: 8,
              padding: 20,
              whiteSpace: 'pre-wrap',
              textAlign: 'left',
              maxWidth: 600,
            }}
          >
            {errorText}
          </div>
        )}
        <button
          type="button"
          id="retry-manifest-button"
          className="btn"
          style={{ background: 'var(--color-primary)', color: '#ffffff' }}
          onClick={onRetry}
        >
          Try Loading Manifest Again
        </button>
      </div>
    </div>
  );
}
