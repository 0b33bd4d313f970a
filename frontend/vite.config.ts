// The interface's build: one entry and the screen groups as chunks, all
// under /assets with a hash of their content in the name (so the manager
// lets browsers keep them), loaded by absolute path so that the page works
// at "/" and at "/window/<tab id>" alike. Each text file is also written
// compressed (".br", ".gz") for the manager to send as the browser accepts.
// The output folder comes from the build system (PELUNOX_UI_OUT); nothing
// built lands in the source tree.
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
import { defineConfig, type Plugin } from "vitest/config";

const COMPRESSIBLE = /\.(js|mjs|css|html|svg|json|ico|txt)$/;

function precompress(): Plugin {
  let outDir = "";
  return {
    name: "precompress",
    apply: "build",
    configResolved(config) {
      outDir = config.build.outDir;
    },
    closeBundle() {
      const walk = (dir: string) => {
        for (const name of readdirSync(dir)) {
          const file = join(dir, name);
          if (statSync(file).isDirectory()) walk(file);
          else if (COMPRESSIBLE.test(name)) {
            const raw = readFileSync(file);
            const br = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length } });
            const gz = gzipSync(raw, { level: 9 });
            // Only where it saves something.
            if (br.length < raw.length) writeFileSync(file + ".br", br);
            if (gz.length < raw.length) writeFileSync(file + ".gz", gz);
          }
        }
      };
      walk(outDir);
    },
  };
}

export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [precompress()],
  build: {
    outDir: process.env.PELUNOX_UI_OUT || "../build/frontend/dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/app-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (info) =>
          info.names?.some((n) => n.endsWith(".css")) ? "assets/app-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
