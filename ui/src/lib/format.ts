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
  const minutes = Math.round((now - date.getTime()) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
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
