// The side panel beside the chat: a document opened from the page is
// rendered as Markdown (never as live markup), a tab another client opens
// shows at once through the global stream, closing a tab removes it for
// the manager too, and the standalone window draws the same document.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../lib.mjs";

export default async function ({ harness, page, out }) {
  const file = join(harness.workdir, "plan.md");
  writeFileSync(file, "# The plan\n\n- water the **ferns**\n- <img src=x onerror=\"window.hacked=1\">\n");
  await page.goto(harness.manager + "/");
  // Without tabs the panel waits behind its switch.
  assert.equal(await page.$("#side-panel"), null);
  await page.click("#panel-toggle");
  // The panel shows at once, the list once it is read.
  await eventually(async () => /No tabs open/.test(await page.textContent("#side-panel .tab-view").catch(() => "")), "the empty side panel");

  await page.fill("#tab-target", file);
  await page.press("#tab-target", "Enter");
  await eventually(async () => (await page.textContent("#side-panel .tab-view h1").catch(() => "")) === "The plan", "the document drawn");
  assert.equal(await page.textContent("#side-panel .tab-view li strong"), "ferns");
  assert.equal(await page.$("#side-panel .tab-view img"), null);
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  await page.screenshot({ path: out + "/side-panel.png" });

  const listed = await harness.api("GET", "/api/tabs");
  assert.equal(listed.tabs.length, 1);
  const doc = listed.tabs[0];
  assert.equal(listed.active, doc.id);

  // Opened elsewhere (as the agent's tool does): shown and made current.
  const { tab: note } = await harness.api("POST", "/api/tabs", { app: "notes", kind: "text", title: "Groceries", content: "milk, bread", focus: true });
  await eventually(async () => (await page.textContent("#side-panel .tab-view"))?.includes("milk, bread"), "the tab opened elsewhere");
  assert.equal(await page.$$eval("#side-panel .tab-strip .tab", (l) => l.length), 2);

  // Back to the document, then the note closed from the page.
  await page.click(`#side-panel .tab[data-tab="${doc.id}"] button.tab-name`);
  await eventually(async () => (await page.textContent("#side-panel .tab-view h1").catch(() => "")) === "The plan", "the document again");
  await eventually(async () => (await harness.api("GET", "/api/tabs")).active === doc.id, "the manager's active tab");
  await page.click(`#side-panel .tab[data-tab="${note.id}"] button[aria-label^="Close"]`);
  await eventually(async () => (await harness.api("GET", "/api/tabs")).tabs.length === 1, "the note closed");
  // The manager closes it before the page hears back.
  await eventually(async () => (await page.$(`#side-panel .tab[data-tab="${note.id}"]`)) === null, "the note gone from the strip");

  // The same document in its own window.
  await page.goto(harness.manager + "/window/" + encodeURIComponent(doc.id));
  await eventually(async () => (await page.textContent("main.standalone h1:not(.sr-only)").catch(() => "")) === "The plan", "the standalone document");
}
