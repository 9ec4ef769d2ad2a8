import { formatDownloadSize, formatReleaseDate } from '../../lib/format';
import type { UpdateCheckResult } from '../../types/backend';

/** The notice's second line: the installed version, the release's date and size, and a channel other than stable. */
export function updateMetaLine(result: UpdateCheckResult): string {
  const release = result.latest;
  const details = [formatReleaseDate(release?.released_at), formatDownloadSize(release?.size)].filter((d) => d !== '');
  let line = ` You are on ${result.current_version}`;
  if (details.length > 0) line += ` · ${details.join(' · ')}`;
  if (result.channel && result.channel !== 'stable') line += ` · ${result.channel} channel`;
  return line;
}
