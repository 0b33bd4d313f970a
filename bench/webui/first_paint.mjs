// The shell's first contentful paint in headless chromium beside a plain
// static page served by the same manager from the same folder, in
// alternating rounds (so that a slower moment of the machine falls on
// both): cold (a new browser context, nothing kept) and warm (the same
// context loading the page again). Also the bytes sent for the first
// screen, compressed as sent and as files, and when the chat's composer is
// first drawn (a frame in which its text field is laid out), to type in.
// Goals: the shell's paint at most 1.3 times the plain page's, the
// composer's at most 1.5 times, cold and warm.
// usage: node first_paint.mjs <harness> <built interface folder>
import { cpSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gzipSync, brotliCompressSync } from "node:zlib";
import { Harness, launchBrowser, openInterfaces } from "../../frontend/e2e/lib.mjs";

const [harnessBin, dist] = process.argv.slice(2);
if (!harnessBin || !dist) {
  console.error("usage: node first_paint.mjs <harness> <built interface folder>");
  process.exit(2);
}
const ROUNDS = Number(process.env.ROUNDS || 25);

// The reference: a page of about the shell's first screen in text, no
// script, beside the interface's files.
const PLAIN = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Plain</title>
<style>body{font-family:sans-serif;margin:0}header{padding:8px 16px;border-bottom:1px solid #ddd}main{padding:16px}</style>
</head><body><header><strong>PeluNox</strong> Chats Office Workflows Settings Help</header>
<main><h1>New chat</h1><p>Message (Enter sends, Shift+Enter adds a line)</p></main></body></html>`;

function median(list) {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// The first contentful paint, and for the shell the moment its own top bar
// (the language switch) is there, drawn by the script.
async function paint(page, url, drawn) {
  await page.goto(url, { waitUntil: "load" });
  if (drawn) await page.waitForSelector("#lang-switch");
  return page.evaluate((drawn) => new Promise((resolve) => {
    const done = () => {
      const fcp = performance.getEntriesByName("first-contentful-paint")[0];
      if (fcp && (!drawn || window.__composer)) return resolve({ fcp: fcp.startTime, drawn: drawn ? window.__drawn : 0, composer: drawn ? Math.max(window.__composer, fcp.startTime) : 0 });
      setTimeout(done, 10);
    };
    done();
  }), drawn);
}

async function bytesOf(page) {
  return page.evaluate(() => {
    const nav = performance.getEntriesByType("navigation")[0];
    const all = [nav, ...performance.getEntriesByType("resource")];
    return { sent: all.reduce((n, e) => n + (e.transferSize || 0), 0), files: all.reduce((n, e) => n + (e.decodedBodySize || 0), 0), requests: all.length };
  });
}

const folder = mkdtempSync(join(tmpdir(), "pelunox-paint-"));
cpSync(dist, folder, { recursive: true });
writeFileSync(join(folder, "plain.html"), PLAIN);
writeFileSync(join(folder, "plain.html.gz"), gzipSync(PLAIN, { level: 9 }));
writeFileSync(join(folder, "plain.html.br"), brotliCompressSync(PLAIN));
process.env.PELUNOX_E2E_DIST = folder;
const harness = await Harness.start(harnessBin);
const browser = await launchBrowser();
const times = { shell: { cold: [], warm: [] }, plain: { cold: [], warm: [] } };
const drawn = { cold: [], warm: [] };
const composer = { cold: [], warm: [] };
const WATCH = `(() => {
  const watch = new MutationObserver(() => {
    if (!document.getElementById("lang-switch")) return;
    watch.disconnect();
    window.__drawn = performance.now();
  });
  watch.observe(document, { childList: true, subtree: true });
  // The first frame in which the composer's field is laid out (it counts
  // from the page's first paint on, if it was laid out before).
  const look = (now) => {
    const field = document.querySelector(".composer textarea");
    if (field && !field.disabled && field.getBoundingClientRect().height > 0) window.__composer = performance.now();
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
})()`;
let firstScreen = null;
try {
  const urls = { shell: harness.manager + "/", plain: harness.manager + "/plain.html" };
  // One load of each first, to warm the manager and the disk.
  for (const url of Object.values(urls)) {
    const c = await browser.newContext();
    await openInterfaces(harness, c);
    await paint(await c.newPage(), url);
    await c.close();
  }
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? ["plain", "shell"] : ["shell", "plain"];
    for (const which of order) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await openInterfaces(harness, context);
      const page = await context.newPage();
      await page.addInitScript(WATCH);
      const shell = which === "shell";
      for (const kind of ["cold", "warm"]) {
        if (kind === "warm") await page.goto("about:blank");
        const t = await paint(page, urls[which], shell);
        times[which][kind].push(t.fcp);
        if (shell) drawn[kind].push(t.drawn);
        if (shell) composer[kind].push(t.composer);
        if (shell && !firstScreen) firstScreen = await bytesOf(page);
      }
      await context.close();
    }
  }
} finally {
  await browser.close();
  await harness.stop();
  rmSync(folder, { recursive: true, force: true });
}
const ms = (n) => n.toFixed(1) + " ms";
for (const kind of ["cold", "warm"]) {
  const shell = median(times.shell[kind]), plain = median(times.plain[kind]);
  console.log(`first contentful paint, ${kind} (median of ${ROUNDS}): shell ${ms(shell)}, plain page ${ms(plain)}, ratio ${(shell / plain).toFixed(2)} (goal <= 1.30); the shell drawn by its script at ${ms(median(drawn[kind]))}`);
  const typed = median(composer[kind]);
  console.log(`composer usable, ${kind} (median of ${ROUNDS}): ${ms(typed)}, ratio to the plain page's paint ${(typed / plain).toFixed(2)} (goal <= 1.50)`);
}
console.log(`first screen: ${firstScreen.requests} requests, ${(firstScreen.sent / 1024).toFixed(1)} KB sent, ${(firstScreen.files / 1024).toFixed(1)} KB as files`);
