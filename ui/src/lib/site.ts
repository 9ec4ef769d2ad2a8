// Addresses of the maker's web pages that the page opens in the system
// browser. The web service's API host is the back end's setting; these are
// the pages people read.
export const SITE_URL = 'https://kelvra.app';
export const SIGN_IN_PAGE_URL = `${SITE_URL}/login`;
export const DASHBOARD_URL = `${SITE_URL}/dashboard`;
export const DOCUMENTATION_URL = `${SITE_URL}/documentation`;
export const SUPPORT_URL = `${SITE_URL}/support`;
export const EXIFTOOL_URL = 'https://exiftool.org';
export const LIBRAW_URL = 'https://www.libraw.org';

/**
 * The address when it is a web address, else null. Addresses that come from
 * the service (release notes, downloads page) are shown or opened only when
 * they pass, so a "javascript:" or "file:" address never runs or opens.
 */
export function webAddress(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'https:' || parsed.protocol === 'http:' ? url : null;
  } catch {
    return null;
  }
}

/** The address without its scheme, as link texts show it. */
export function withoutScheme(url: string): string {
  return url.replace(/^[a-z]+:\/\//i, '');
}
