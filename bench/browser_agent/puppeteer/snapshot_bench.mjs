// The reference of the engine snapshot benchmark: the page bridge script in
// Debian's chromium through puppeteer-core, timing the same snapshot call.
// Usage: node snapshot_bench.mjs <bridge.js> <page url> <calls> [chromium]
// Prints one JSON line: {"ms": [per call], "bytes": length of one answer}.
import { readFile } from "node:fs/promises";
import puppeteer from "puppeteer-core";

const [bridgeFile, url, callsText, executable] = process.argv.slice(2);
const calls = Number(callsText ?? 5);
const bridge = await readFile(bridgeFile, "utf8");
const browser = await puppeteer.launch({
  executablePath: executable ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 600 });
  await page.evaluateOnNewDocument(bridge);
  await page.goto(url, { waitUntil: "load" });
  const snapshot = () =>
    page.evaluate(() => window.__pelunox_ab2.run("tree_snapshot", { max: 20000 }).then((r) => JSON.stringify(r)));
  let bytes = (await snapshot()).length;  // warm-up
  const ms = [];
  for (let i = 0; i < calls; i++) {
    const t0 = performance.now();
    bytes = (await snapshot()).length;
    ms.push(performance.now() - t0);
  }
  console.log(JSON.stringify({ ms, bytes }));
} finally {
  await browser.close();
}
