// Builds history_bench.ts with the page's own Vite (a Node bundle, so the
// page's TypeScript runs unchanged) and runs it with the garbage collector
// exposed for the heap figures. KT_NODE_ARGS adds arguments for that Node,
// for example "--cpu-prof --cpu-prof-dir=/tmp/prof" to profile it.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const web = join(here, "../../web");
const require = createRequire(join(web, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);

const outDir = mkdtempSync(join(tmpdir(), "kt-history-bench-"));
try {
  await build({
    configFile: false,
    root: here,
    logLevel: "error",
    ssr: { noExternal: true },
    build: { ssr: join(here, "history_bench.ts"), outDir, target: "node20", minify: false, rollupOptions: { output: { entryFileNames: "history_bench.mjs" } } },
  });
  const result = spawnSync(process.execPath, ["--expose-gc", "--max-old-space-size=8192", ...(process.env.KT_NODE_ARGS ? process.env.KT_NODE_ARGS.split(" ") : []), join(outDir, "history_bench.mjs")], { stdio: "inherit" });
  process.exitCode = result.status ?? 1;
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
