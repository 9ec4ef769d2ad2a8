// Small formatters shared by the account and update screens.

export function productLabel(product: string | null | undefined): string {
  if (product === 'lightroom') return 'Lightroom plugin';
  if (product === 'desktop') return 'Desktop app';
  return 'Kelvra';
}

/** A service time stamp, with or without "T"; the form without "T" is UTC. */
function parseStamp(stamp: string): Date {
  const text = stamp.includes('T') ? stamp : `${stamp.replace(' ', 'T')}Z`;
  return new Date(text);
}

export function relativeTime(stamp: string | null | undefined, now: number = Date.now()): string {
  if (!stamp) return 'never';
  const date = parseStamp(stamp);
  if (Number.isNaN(date.getTime())) return stamp;
  // The thresholds hold for the exact age; only the number shown is rounded
  // (59 min 35 s reads "60 min ago", not "1 h ago").
  const age = now - date.getTime();
  if (age < 60_000) return 'just now';
  if (age < 3_600_000) return `${Math.round(age / 60_000)} min ago`;
  if (age < 86_400_000) return `${Math.round(age / 3_600_000)} h ago`;
  return date.toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
}

export function formatReleaseDate(stamp: string | null | undefined): string {
  if (!stamp) return '';
  const date = new Date(stamp);
  if (Number.isNaN(date.getTime())) return stamp;
  return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

export function formatDownloadSize(bytes: number | null | undefined): string {
  if (!bytes || bytes <= 0) return '';
  const mb = bytes / 1_048_576;
  return `${mb >= 100 ? Math.round(mb) : mb.toFixed(1)} MB`;
}
