// Bundle budgets of the built UI (dist/), gzip sizes read through the build's
// manifest: the start script with what it imports, the application module
// with what only it imports, and the stylesheet. Fails above a budget.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const manifest = JSON.parse(readFileSync(join(dist, ".vite", "manifest.json"), "utf8"));
const KiB = 1024;

function closure(key, seen = new Set()) {
  if (seen.has(key)) return seen;
  seen.add(key);
  for (const dep of manifest[key]?.imports ?? []) closure(dep, seen);
  return seen;
}

const gzipOf = (file) => gzipSync(readFileSync(join(dist, file)), { level: 9 }).length;
const startKey = Object.keys(manifest).find((k) => manifest[k].isEntry);
const startChunks = closure(startKey);
const appKey = "src/app/app.tsx";
const appChunks = [...closure(appKey)].filter((k) => !startChunks.has(k));
const cssFiles = new Set(
  Object.values(manifest).flatMap((c) => [...(c.css ?? []), ...(c.file.endsWith(".css") ? [c.file] : [])]),
);

const rows = [
  ["start script", [...startChunks].map((k) => manifest[k].file), 200 * KiB],
  ["application module", appChunks.map((k) => manifest[k].file), 150 * KiB],
  ["stylesheet", [...cssFiles], 40 * KiB],
];
let failed = false;
for (const [name, files, budget] of rows) {
  const size = files.reduce((sum, f) => sum + gzipOf(f), 0);
  const ok = size <= budget;
  failed ||= !ok;
  console.log(
    `${ok ? "PASS" : "FAIL"} ${name}: ${(size / KiB).toFixed(1)} KiB gzip (budget ${budget / KiB} KiB)`,
  );
}
process.exit(failed ? 1 : 0);
