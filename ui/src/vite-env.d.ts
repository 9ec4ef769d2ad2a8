/// <reference types="vite/client" />

/** "YYYY-MM-DD shortcommit" of the page build, set in vite.config.ts. */
declare const __BUILD_INFO__: string;
