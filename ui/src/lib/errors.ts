/**
 * The text of a failure: the bridge rejects with plain strings, but code of
 * the page may throw Error objects.
 */
export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error === undefined || error === null) return '';
  return String(error);
}
