// A document of a format the converter reads (here a .docx) opens from the
// Files screen as its Markdown, with its structure (headings, lists, the
// table), through a document tab that the side panel lists too; a document
// tab opened by its path in the side panel shows the document. New files
// and folders and a new name are asked in the page's own dialog (no
// browser prompt), which keeps a refused name on screen with the refusal.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { eventually } from "../../frontend/e2e/lib.mjs";

const FIXTURE = join(dirname(fileURLToPath(import.meta.url)), "..", "dedevi", "fixtures", "sample.docx");

export default async function ({ harness, page, out }) {
  const folder = join(harness.workdir, "docs");
  mkdirSync(folder, { recursive: true });
  const file = join(folder, "Quarterly.docx");
  copyFileSync(FIXTURE, file);

  await page.goto(harness.manager + "/#/workflows/browser");
  await page.fill("#fb-path", folder);
  await page.press("#fb-path", "Enter");
  await page.click(".fb-row[data-name='Quarterly.docx'] button.name");
  await page.waitForSelector("#fb-document h1, #fb-document h2");
  const drawn = await page.evaluate(() => {
    const doc = document.getElementById("fb-document");
    return { headings: [...doc.querySelectorAll("h1, h2, h3")].map((h) => h.textContent), items: doc.querySelectorAll("li").length,
      cells: [...doc.querySelectorAll("table tr")].map((r) => [...r.cells].map((c) => c.textContent.trim())), bold: doc.querySelector("strong")?.textContent };
  });
  assert.ok(drawn.headings.includes("Sample") || drawn.headings.includes("Quarterly notes"), JSON.stringify(drawn));
  assert.ok(drawn.items >= 4, JSON.stringify(drawn));
  assert.deepEqual(drawn.cells, [["Region", "Q1", "Q2"], ["North", "10", "12"], ["South", "7", "9"]]);
  assert.equal(drawn.bold, "bold");
  assert.equal(await page.$("#fb-binary"), null, "not refused as not text");
  await page.screenshot({ path: out + "/files-docx.png" });
  // The document tab it went through is in the tab list.
  const listed = await harness.api("GET", "/api/tabs");
  assert.ok(listed.tabs.some((t) => t.url === file || t.title === "Quarterly.docx"), JSON.stringify(listed.tabs.map((t) => [t.title, t.url])));

  // Names asked in the page's own dialog.
  const prompts = [];
  page.on("dialog", (d) => {
    prompts.push(d.type());
    void d.dismiss();
  });
  const named = async (button, name) => {
    await page.click(button);
    await page.waitForSelector("#fb-name-dialog[open]");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "fb-name");
    await page.fill("#fb-name", name);
    await page.press("#fb-name", "Enter");
  };
  await named("#fb-new-file", "plan.txt");
  await eventually(() => existsSync(join(folder, "plan.txt")), "the new file");
  await eventually(async () => !(await page.$("#fb-name-dialog")), "the dialog closed");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "fb-new-file");
  await named("#fb-new-folder", "drafts");
  await eventually(() => existsSync(join(folder, "drafts")), "the new folder");
  await page.click(".fb-row[data-name='plan.txt'] button.name");
  await page.click("#fb-rename");
  await page.waitForSelector("#fb-name-dialog[open]");
  assert.equal(await page.inputValue("#fb-name"), "plan.txt");
  await page.fill("#fb-name", "bad/name");
  await page.press("#fb-name", "Enter");
  await page.waitForSelector("#fb-name-dialog [role=alert]");
  assert.equal(await page.inputValue("#fb-name"), "bad/name", "what was typed kept");
  await page.fill("#fb-name", "plan-2.txt");
  await page.press("#fb-name", "Enter");
  await eventually(() => existsSync(join(folder, "plan-2.txt")) && !existsSync(join(folder, "plan.txt")), "the file renamed");
  await page.click("#fb-new-file");
  await page.waitForSelector("#fb-name-dialog[open]");
  await eventually(() => page.evaluate(() => document.activeElement?.id === "fb-name"), "the focus in the dialog");
  await page.keyboard.press("Escape");
  await eventually(async () => !(await page.$("#fb-name-dialog")), "Escape closes the dialog");
  assert.deepEqual(prompts, [], "no browser prompt");

  // Opened by its path in the side panel: the document, not its name alone.
  await page.goto(harness.manager + "/");
  await page.waitForSelector("#panel-toggle");
  // The panel opens by itself once the tabs are read (one is open): it is
  // opened by hand only while it is closed.
  await eventually(async () => {
    if (await page.isVisible("#tab-target")) return true;
    if ((await page.getAttribute("#panel-toggle", "aria-expanded")) !== "true") await page.click("#panel-toggle");
    return false;
  }, "the side panel open");
  const before = (await harness.api("GET", "/api/tabs")).tabs.map((t) => t.id);
  await page.fill("#tab-target", file);
  await page.press("#tab-target", "Enter");
  // The document is open already (Files read it through a tab): that tab
  // is the current one, read afresh, and shows the document (while its text
  // is read it says so, never its bare name); no other tab is added.
  await eventually(() => page.evaluate((before) => {
    const current = document.querySelector("#side-panel .tab.current")?.dataset.tab;
    const view = document.querySelector("#side-panel .tab-view");
    return !!current && before.includes(current) && view.querySelectorAll("table tr").length === 3 && /Plain text with bold/.test(view.textContent);
  }, before), "the document's tab showing it");
  assert.deepEqual((await harness.api("GET", "/api/tabs")).tabs.map((t) => t.id), before, "one tab for the document");
  assert.notEqual((await page.textContent("#side-panel .tab-view")).trim(), "Quarterly.docx");
}
