/**
 * Built-in configuration of the pages, fixed at build time through Vite's environment
 * variables. A build without a backend origin and key runs without a backend.
 */

export interface PageConfig {
  /** Backend project origin (https origin, or the local gateway's loopback origin). */
  backendOrigin: string;
  publishableKey: string;
  /** The local profile also accepts the configured loopback origin. */
  localProfile: boolean;
  /** Origin of the maker's public web site; its links open outside the desktop web view. */
  makerSite: string;
}

const env = import.meta.env;

export const PAGE_CONFIG: PageConfig = Object.freeze({
  backendOrigin: (env.VITE_LORNAVI_BACKEND_ORIGIN ?? '').trim(),
  publishableKey: (env.VITE_LORNAVI_PUBLISHABLE_KEY ?? '').trim(),
  localProfile: env.VITE_LORNAVI_LOCAL_PROFILE === '1' || env.VITE_LORNAVI_LOCAL_PROFILE === 'true',
  makerSite: (env.VITE_LORNAVI_MAKER_SITE ?? 'https://lornavi.example').trim(),
});

/** Local-storage key of the persisted backend session. */
export const AUTH_STORAGE_KEY = 'lornav-cloud-auth';
