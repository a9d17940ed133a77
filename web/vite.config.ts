/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import { fileURLToPath } from "node:url";
import { documentFonts } from "./vite/documentFonts.mjs";

// The desktop page is embedded into the executable, so everything it loads must
// be a file of dist-desktop: no CDN, no inline scripts (the policy has no
// 'unsafe-inline' for scripts).
export default defineConfig({
  base: "/",
  plugins: [documentFonts()],
  oxc: { jsx: { runtime: "automatic", importSource: "react" } },
  build: {
    outDir: fileURLToPath(new URL("../dist-desktop", import.meta.url)),
    emptyOutDir: true,
    assetsDir: "assets",
    // Embedded as files; inlining would turn the player's WebAssembly into a data URL.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { desktop: fileURLToPath(new URL("desktop.html", import.meta.url)) },
      onwarn(warning, warn) {
        // lucide's "use client" markers mean nothing without server components.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    include: ["test/**/*.test.ts"],
    setupFiles: ["test/schemaCheck.ts"],
    environment: "node",
    // A bound against hangs, not a measure of speed: the big-document tests run
    // beside other builds, and timings belong to bench/.
    testTimeout: 120_000,
  },
});
