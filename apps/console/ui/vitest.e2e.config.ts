import { defineConfig } from "vitest/config";

// End-to-end scenarios: the built UI in chromium against a real tutorbay.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 60_000,
    // A file's set-up starts a hub and hashes a few PINs, slow under the sanitizers.
    hookTimeout: 180_000,
    pool: "forks",
    // The hub answers within a few seconds at most; polls wait that long.
    expect: { poll: { timeout: 15_000, interval: 50 } },
  },
});
