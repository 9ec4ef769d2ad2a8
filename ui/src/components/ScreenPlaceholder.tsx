// Stands where a screen that isn't built yet will go. It shows the screen's
// name and does nothing else.
export function ScreenPlaceholder({ name }: { name: string }) {
  return (
    <div className="screen-placeholder" data-screen={name}>
      <h2 className="screen-placeholder__name">{name}</h2>
      <p className="screen-placeholder__note">This screen is not built yet.</p>
    </div>
  );
}
