/** Build settings injected by Vite (see build.settings). */
declare const __ORVANTA_BASE_URL__: string;
declare const __ORVANTA_SAMPLE_SERVER__: string;
declare const __ORVANTA_LOCAL_MODEL_SERVER__: string;
/** The product version (package.json). */
declare const __ORVANTA_VERSION__: string;
