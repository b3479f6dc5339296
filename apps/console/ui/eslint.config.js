// Lint rules of the console web UI: TypeScript's recommended checks, the
// hooks rules, and the import wall (shared -> features -> app, no feature
// reaching into another, `@/` instead of climbing folders, no barrels).
import { readdirSync } from "node:fs";
import js from "@eslint/js";
import { createTypeScriptImportResolver } from "eslint-import-resolver-typescript";
import importX from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const features = readdirSync(new URL("./src/features", import.meta.url), { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name);

export default tseslint.config(
  { ignores: ["dist", "test-results", "playwright-report"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  { files: ["**/*.{js,mjs}"], languageOptions: { globals: { ...globals.node } } },
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks, "import-x": importX },
    settings: {
      "import-x/resolver-next": [createTypeScriptImportResolver({ project: "./tsconfig.json" })],
    },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-explicit-any": "error",
      "@typescript-eslint/consistent-type-imports": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      "import-x/no-cycle": "error",
      "import-x/no-self-import": "error",
      "import-x/no-duplicates": "error",
      "import-x/no-unresolved": "error",
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            { group: ["../*", "./*/**"], message: "Import through the @/ alias." },
            { group: ["@/**/index", "@/**/index.ts", "@/**/index.tsx"], message: "No barrel modules." },
          ],
        },
      ],
      "import-x/no-restricted-paths": [
        "error",
        {
          zones: [
            { target: "./src/components", from: ["./src/features", "./src/app"], message: "Shared code imports only shared code." },
            { target: "./src/lib", from: ["./src/features", "./src/app", "./src/components"], message: "lib/ imports only lib/." },
            { target: "./src/features", from: "./src/app", message: "Features never import the app." },
            ...features.map((f) => ({
              target: `./src/features/${f}`,
              from: "./src/features",
              except: [`./${f}`],
              message: "No feature imports another feature.",
            })),
          ],
        },
      ],
    },
  },
  {
    files: ["src/testing/**", "**/*.test.{ts,tsx}", "e2e/**", "scripts/**"],
    rules: { "import-x/no-restricted-paths": "off" },
  },
  {
    // Outside the app's sources (end-to-end scenarios, tooling) relative imports are the norm.
    files: ["e2e/**", "scripts/**", "*.ts"],
    rules: { "no-restricted-imports": "off" },
  },
);
