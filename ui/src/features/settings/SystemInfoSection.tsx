// The System Information section: what a report about an issue needs to name.
export function SystemInfoSection({ version }: { version: string | null }) {
  return (
    <section className="settings-section" id="settings-system-info">
      <h3>System Information</h3>
      <p>
        <strong>Application:</strong> Kelvra Lightroom Plugin
      </p>
      <p>
        <strong>Version:</strong> {version ?? '…'}
      </p>
      <p>
        <strong>Platform:</strong> {navigator.platform}
      </p>
      <p>
        <strong>User Agent:</strong> {navigator.userAgent}
      </p>
    </section>
  );
}
