// A table written in Markdown is drawn as a table in a model's reply and in
// a document of the side panel, its cells as safe as any other text.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { addProvider, eventually } from "../../frontend/e2e/lib.mjs";

const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
const call = (name, args) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
  function: { name, arguments: JSON.stringify(args) } }] });
const TABLE = "| Item | Price |\n|:-----|------:|\n| **Tea** | 4 |\n| <img src=x onerror=\"window.hacked=1\"> | 5 |";

const cells = (page, where) => page.$$eval(`${where} table tr`, (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));

export default async function ({ harness, page }) {
  await addProvider(harness);
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line")?.textContent.includes("scripted")), "a model");
  await harness.command("step " + JSON.stringify({ sse: [call("final_answer", { answer: "The prices:\n\n" + TABLE })] }));
  await page.fill("#input", "What do they cost?");
  await page.press("#input", "Enter");
  await page.waitForSelector("#messages .md table");
  // The picture in a cell is raw HTML: sanitized, without its handler, and
  // not fetched (a picture from an address shows as its address).
  const expected = [["Item", "Price"], ["Tea", "4"], ["x", "5"]];
  assert.deepEqual(await cells(page, "#messages"), expected);
  assert.equal(await page.$eval("#messages table th:nth-child(2)", (th) => getComputedStyle(th).textAlign), "end");
  assert.equal(await page.$("#messages .md img"), null);

  const file = join(harness.workdir, "prices.md");
  writeFileSync(file, "# Prices\n\n" + TABLE + "\n");
  await page.click("#panel-toggle");
  await page.fill("#tab-target", file);
  await page.press("#tab-target", "Enter");
  await page.waitForSelector("#side-panel .tab-view table");
  assert.deepEqual(await cells(page, "#side-panel .tab-view"), expected);
  assert.equal(await page.$("#side-panel .tab-view img"), null);
  assert.equal(await page.evaluate(() => window.hacked), undefined);
}
