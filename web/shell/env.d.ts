/// <reference types="vite/client" />

// Values fixed when the front end is built (see config.ts). Absent values leave the pages
// without a backend.
interface ImportMetaEnv {
  readonly VITE_LORNAVI_BACKEND_ORIGIN?: string;
  readonly VITE_LORNAVI_PUBLISHABLE_KEY?: string;
  readonly VITE_LORNAVI_LOCAL_PROFILE?: string;
  readonly VITE_LORNAVI_MAKER_SITE?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
