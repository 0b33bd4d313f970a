// The interface's build: one entry (app.js + app.css at the root, so the
// page works at "/" and at "/window/<tab id>" alike), screen groups as
// chunks under /assets. The output folder comes from the build system
// (PELUNOX_UI_OUT); nothing built lands in the source tree.
import { defineConfig } from "vitest/config";

export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: process.env.PELUNOX_UI_OUT || "../build/frontend/dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    rollupOptions: {
      output: {
        entryFileNames: "app.js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (info) =>
          info.names?.some((n) => n.endsWith(".css")) ? "app.css" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
