// Times the settings screen shows: when updates were last looked for, when
// the configuration last changed.

/** A stored time in the user's own way of writing it; a text that is no time, as it stands. */
export function localDateTime(stamp: string | null | undefined): string | null {
  if (!stamp) return null;
  const d = new Date(stamp);
  return Number.isNaN(d.getTime()) ? stamp : d.toLocaleString();
}
