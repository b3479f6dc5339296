import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The console UI's benchmark (bench/console_ui): the built UI in chromium
// against tutorbay and labsim's PCs.
export default defineConfig({
  test: {
    dir: fileURLToPath(new URL("../../../bench/console_ui", import.meta.url)),
    include: ["**/*.bench-ui.ts"],
    environment: "node",
    testTimeout: 600_000,
    hookTimeout: 120_000,
    pool: "forks",
    expect: { poll: { timeout: 15_000, interval: 50 } },
  },
});
