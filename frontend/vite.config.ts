// The interface's build: one entry and the screen groups as chunks, all
// under /assets with a hash of their content in the name (so the manager
// lets browsers keep them), loaded by absolute path so that the page works
// at "/" and at "/window/<tab id>" alike. Each text file is also written
// compressed (".br", ".gz") for the manager to send as the browser accepts.
// The output folder comes from the build system (PELUNOX_UI_OUT); nothing
// built lands in the source tree.
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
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
      if (existsSync(outDir)) walk(outDir);
    },
  };
}

// The entry script is asked for only after the page's first frame, so that
// the bar and the empty chat drawn by index.html paint as soon as a plain
// page would: fetched at once (a preload), its download and compiling
// compete with that first frame on a cold start, the more so on a busy
// machine; and run at once from the cache, it would hold the first frame
// until it has drawn the shell.
function afterFirstPaint(): Plugin {
  return {
    name: "after-first-paint",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        // The first screen's styles inside the page: no request of their
        // own to wait for before the first paint (the index is checked on
        // each load, so a second load costs no more).
        html = html.replace(/<link rel="stylesheet" crossorigin href="\/([^"]+\.css)">/, (link, file: string) => {
          const asset = ctx.bundle?.[file];
          if (!asset || asset.type !== "asset") return link;
          return "<style>" + String(asset.source).replace(/<\/style/gi, "<\\/style") + "</style>";
        });
        return html.replace(/<script type="module" crossorigin src="([^"]+)"><\/script>/, (_all, src: string) =>
          `<script>(function () { var started = false; function start() {` +
          ` if (started) return; started = true; var s = document.createElement("script"); s.type = "module"; s.crossOrigin = "";` +
          ` s.src = ${JSON.stringify(src)}; document.head.appendChild(s); }` +
          // A hidden page gets no frames: it starts after a short wait.
          ` requestAnimationFrame(function () { setTimeout(start, 0); }); setTimeout(start, 200); })();</script>`);
      },
    },
  };
}

export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [afterFirstPaint(), precompress()],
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
