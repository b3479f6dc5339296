import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { PAGE_POLICY } from "./page-policy.ts";

// The program's version (the project's), and the commit and time of this build, fixed into the code.
const projectVersion = /project\(\S+ VERSION (\S+)/.exec(
  readFileSync(new URL("../../../CMakeLists.txt", import.meta.url), "utf8"),
)![1]!;
function commit(): string {
  try {
    return execFileSync("git", ["rev-parse", "--short=10", "HEAD"], { encoding: "utf8" }).trim();
  } catch {
    return "unknown";
  }
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __APP_VERSION__: JSON.stringify(projectVersion),
    __BUILD_COMMIT__: JSON.stringify(commit()),
    __BUILD_TIME__: JSON.stringify(Date.now()),
  },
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
