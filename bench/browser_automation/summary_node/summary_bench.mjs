// The reference of the page-state summary benchmark: npm's puppeteer-core
// on the same browser makes the same capture of the same page (the capture
// script by value, the tab list with titles, the layout metrics), its
// pieces concurrently, and prints the median milliseconds of one capture.
// Usage: node summary_bench.mjs <ws-url> <page-url> <script-file> <captures>
import { readFileSync } from "node:fs";
import puppeteer from "puppeteer-core";

const [wsUrl, pageUrl, scriptFile, countText] = process.argv.slice(2);
const script = readFileSync(scriptFile, "utf8");
const count = Number(countText ?? 20);

const browser = await puppeteer.connect({ browserWSEndpoint: wsUrl, defaultViewport: null });
const pages = await browser.pages();
const page = pages.find((p) => p.url() === pageUrl);
if (!page) {
  console.log(JSON.stringify({ error: "page not found: " + pageUrl }));
  process.exit(1);
}
const cdp = await page.createCDPSession();

const capture = async () => {
  const [dom, tabs, metrics] = await Promise.all([
    page.evaluate(script),
    Promise.all((await browser.pages()).map(async (p) => ({ url: p.url(), title: await p.title() }))),
    cdp.send("Page.getLayoutMetrics"),
  ]);
  if (!dom || typeof dom.text !== "string" || !tabs.length || !metrics) throw new Error("incomplete capture");
  return dom.elements.length;
};

for (let i = 0; i < 3; i++) await capture();
const times = [];
let elements = 0;
for (let i = 0; i < count; i++) {
  const t0 = performance.now();
  elements = await capture();
  times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ median_ms: times[Math.floor(times.length / 2)], elements }));
await browser.disconnect();
