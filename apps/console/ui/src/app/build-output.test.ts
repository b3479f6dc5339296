// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

type ManifestChunk = {
  file: string;
  isEntry?: boolean;
  isDynamicEntry?: boolean;
  src?: string;
  imports?: string[];
  dynamicImports?: string[];
  css?: string[];
};

const root = fileURLToPath(new URL("../..", import.meta.url));
let out = "";
let manifest: Record<string, ManifestChunk> = {};
let html = "";

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), "console-ui-build-"));
  await build({ root, logLevel: "silent", build: { outDir: out, emptyOutDir: true } });
  manifest = JSON.parse(readFileSync(join(out, ".vite", "manifest.json"), "utf8")) as Record<string, ManifestChunk>;
  html = readFileSync(join(out, "index.html"), "utf8");
}, 120_000);

afterAll(() => {
  if (out) rmSync(out, { recursive: true, force: true });
});

describe("the UI build", () => {
  it("writes the page with its language, title, icon, one module script, one stylesheet and the root element", () => {
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="UTF-8"/);
    expect(html).toContain("<title>PLOVEN Lab</title>");
    expect(html).toMatch(/<meta name="color-scheme" content="light dark"/);
    expect(html).toMatch(/<link rel="icon"[^>]*href="\/favicon.svg"/);
    expect(html.match(/<script type="module"/g)).toHaveLength(1);
    expect(html.match(/<script/g)).toHaveLength(1);
    expect(html.match(/rel="stylesheet"/g)).toHaveLength(1);
    expect(html).toMatch(/<div id="root"><\/div>/);
  });

  it("loads the application module only by a dynamic import of the start script", () => {
    const entries = Object.values(manifest).filter((c) => c.isEntry);
    expect(entries).toHaveLength(1);
    const start = entries[0]!;
    expect(html).toContain(`/${start.file}`);
    const app = manifest["src/app/app.tsx"];
    expect(app?.isDynamicEntry).toBe(true);
    expect(start.dynamicImports).toContain("src/app/app.tsx");
    expect(start.imports ?? []).not.toContain("src/app/app.tsx");
  });

  it("writes one stylesheet, nine font files, the icon, and hashed asset names", () => {
    const files = readdirSync(join(out, "assets"));
    const css = files.filter((f) => f.endsWith(".css"));
    expect(css).toHaveLength(1);
    expect(html).toContain(`/assets/${css[0]}`);
    const fonts = files.filter((f) => f.endsWith(".woff2")).sort();
    expect(fonts.map((f) => f.replace(/-[\w-]{8}\.woff2$/, ""))).toEqual([
      "inter-cyrillic-ext-opsz-normal",
      "inter-cyrillic-opsz-normal",
      "inter-greek-ext-opsz-normal",
      "inter-greek-opsz-normal",
      "inter-latin-ext-opsz-normal",
      "inter-latin-opsz-normal",
      "inter-vietnamese-opsz-normal",
      "kantumruy-pro-khmer-wght-normal",
      "kantumruy-pro-latin-wght-normal",
    ]);
    for (const f of files) expect(f).toMatch(/-[\w-]{8}\.\w+$/);
    expect(readdirSync(out)).toContain("favicon.svg");
  });
});
