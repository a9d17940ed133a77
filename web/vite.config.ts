import { defineConfig } from "vite";
import { fileURLToPath } from "node:url";

// The desktop page is embedded into the executable, so everything it loads must
// be a file of dist-desktop: no CDN, no inline scripts (the policy has no
// 'unsafe-inline' for scripts).
export default defineConfig({
  base: "/",
  build: {
    outDir: fileURLToPath(new URL("../dist-desktop", import.meta.url)),
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    rollupOptions: { input: { desktop: fileURLToPath(new URL("desktop.html", import.meta.url)) } },
  },
});
