// Fixed when the UI is built (vite.config.ts).
declare const __APP_VERSION__: string;
declare const __BUILD_COMMIT__: string;
declare const __BUILD_TIME__: number;
