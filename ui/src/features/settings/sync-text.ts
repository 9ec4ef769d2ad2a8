import type { SyncSummary } from '../../types/backend';

/** The alert after "Sync now" succeeded: what changed, or that nothing did. */
export function syncCompleteText(s: Pick<SyncSummary, 'pulled' | 'pushed' | 'deleted_locally' | 'conflicts'>): string {
  const pieces: string[] = [];
  if (s.pulled) pieces.push(`${s.pulled} received`);
  if (s.pushed) pieces.push(`${s.pushed} sent`);
  if (s.deleted_locally) pieces.push(`${s.deleted_locally} removed`);
  if (s.conflicts) pieces.push(`${s.conflicts} ${s.conflicts === 1 ? 'conflict resolved' : 'conflicts resolved'}`);
  return pieces.length > 0 ? `Sync complete: ${pieces.join(', ')}.` : 'Everything is already in sync.';
}
