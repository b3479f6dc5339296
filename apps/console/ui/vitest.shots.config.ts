import { defineConfig } from "vitest/config";

// `npm run shots`: the guide's screenshots, taken from the built UI against a
// real tutorbay with labsim's PCs. Not a test: CI does not run it.
export default defineConfig({
  test: {
    environment: "node",
    include: ["scripts/shots/*.shots.ts"],
    testTimeout: 180_000,
    hookTimeout: 180_000,
  },
});
