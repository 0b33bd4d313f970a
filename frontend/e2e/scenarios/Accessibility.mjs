// The shell, the chat and the providers page have no serious accessibility
// fault by axe-core's rules, and a keyboard walk reaches every control with
// a name, starting at the skip link that moves focus to the content.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { addProvider, eventually } from "../lib.mjs";

const axePath = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

async function audit(page, where) {
  await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  const serious = result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(" ")).join(", ")})`);
  assert.deepEqual(serious, [], `${where}:\n${serious.join("\n")}`);
}

export default async function ({ harness, page }) {
  await addProvider(harness);
  await page.goto(harness.manager + "/");
  await page.waitForSelector("#model-line:not(:empty)");
  await audit(page, "chat");

  // Keyboard walk from the top bar (the chat puts the focus in the composer).
  await page.click(".brand");
  const walk = [];
  for (let i = 0; i < 14; i++) {
    await page.keyboard.press("Tab");
    walk.push(await page.evaluate(() => {
      const e = document.activeElement;
      const label = e.getAttribute("aria-label") || (e.labels && e.labels[0]?.textContent) || e.textContent || e.getAttribute("placeholder") || "";
      return { tag: e.tagName, id: e.id, name: label.trim() };
    }));
  }
  const unnamed = walk.filter((w) => !w.name);
  assert.deepEqual(unnamed, [], JSON.stringify(walk));
  for (const id of ["nav-chat", "lang-switch", "new-chat", "input"])
    assert.ok(walk.some((w) => w.id === id), `${id} not reached: ${JSON.stringify(walk)}`);
  // On a page that puts the focus nowhere, the first Tab reaches the skip
  // link, which puts the focus on the content.
  await page.goto("about:blank");
  await page.goto(harness.manager + "/#/help/report");
  await page.waitForSelector("#report-subject");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Skip to content");
  await page.keyboard.press("Enter");
  await eventually(() => page.evaluate(() => document.activeElement?.id === "main"), "focus on the content");

  await page.goto(harness.manager + "/#/settings");
  await page.waitForSelector(".provider");
  await audit(page, "providers");
  await page.goto(harness.manager + "/#/help/report");
  await page.waitForSelector("#report-subject");
  await audit(page, "problem report");
}
