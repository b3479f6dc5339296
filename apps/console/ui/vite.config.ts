import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { PAGE_POLICY } from "./page-policy.ts";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  preview: {
    host: "127.0.0.1",
    port: 5173,
    strictPort: true,
    headers: { "Content-Security-Policy": PAGE_POLICY },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    manifest: true,
    // One stylesheet for the whole page, not one per chunk.
    cssCodeSplit: false,
    // Fonts are files of their own, never inlined into the stylesheet.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/testing/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
    // The machine running the tests may be busy; typing through user-event takes its time.
    testTimeout: 60_000,
  },
});
