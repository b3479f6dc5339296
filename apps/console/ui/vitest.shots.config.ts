import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// `npm run shots`: the guide's screenshots, taken from the built UI against a
// real tutorbay with labsim's PCs. Not a test: CI does not run it.
export default defineConfig({
  // The script names buttons by the dictionaries' texts, which import by this alias.
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  test: {
    environment: "node",
    include: ["scripts/shots/*.shots.ts"],
    testTimeout: 180_000,
    hookTimeout: 180_000,
  },
});
