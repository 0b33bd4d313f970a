// The interface's weight as shipped: every built JavaScript and CSS file
// gzipped (level 9, as a server would send it), the shell with the chat
// (assets/app-<hash>.js and .css, what the first page loads) and each
// screen chunk.
// usage: node bundle_size.mjs <built interface folder>
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { gzipSync } from "node:zlib";

const root = process.argv[2];
if (!root) {
  console.error("usage: node bundle_size.mjs <built interface folder>");
  process.exit(2);
}
const files = [];
(function walk(dir) {
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) walk(full);
    else if (/\.(js|css)$/.test(name)) files.push(full);
  }
})(root);

const kb = (n) => (n / 1024).toFixed(1) + " KB";
let shell = 0;
console.log("file".padEnd(40), "raw".padStart(10), "gzip".padStart(10));
for (const f of files.sort()) {
  const raw = readFileSync(f);
  const gz = gzipSync(raw, { level: 9 }).length;
  const name = relative(root, f);
  if (/^assets\/app-[^/]+\.(js|css)$/.test(name)) shell += gz;
  console.log(name.padEnd(40), kb(raw.length).padStart(10), kb(gz).padStart(10));
}
console.log(`shell with chat (app js + css), gzipped: ${kb(shell)} (goal <= 120 KB)`);
