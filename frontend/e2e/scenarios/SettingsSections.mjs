// The settings sections, personas and the profile from the page: a value is
// saved and the manager's clamped value is what the page shows after; the
// development mode named by the server's texts is set under its own entry;
// a persona is made, refused with the manager's sentence for a bad name,
// and deleted; the user profile written by the rebuild is shown.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../lib.mjs";

export default async function ({ harness, page }) {
  page.on("dialog", (d) => d.accept());
  await page.goto(harness.manager + "/#/settings/preferences");
  const wisdom = "#section-wisdom";
  await page.waitForSelector(`${wisdom} #wisdom-min_repetitions`);
  await page.fill("#wisdom-min_repetitions", "3");
  await page.click(`${wisdom} button[type=submit]`);
  await eventually(async () => (await harness.api("GET", "/api/settings/wisdom")).min_repetitions === 3, "saved 3");
  await page.fill("#wisdom-min_repetitions", "50");
  await page.click(`${wisdom} button[type=submit]`);
  await eventually(async () => (await page.inputValue("#wisdom-min_repetitions")) === "10", "the clamped value shown");
  const flags = (await harness.api("GET", "/api/settings/modules")).modules;
  await page.click("#modules-experimental_enabled");
  await page.click("#section-modules button[type=submit]");
  await eventually(async () => (await harness.api("GET", "/api/settings/modules")).modules.experimental_enabled === !flags.experimental_enabled,
    "the module switch saved");

  await page.click(".sidenav a:text-is('Development mode')");
  await page.waitForSelector("#development-mode");
  await page.selectOption("#development-mode", "parallel");
  await page.click("#section-development button[type=submit]");
  await eventually(async () => (await harness.api("GET", "/api/settings/development")).mode === "parallel", "parallel");

  await page.goto(harness.manager + "/#/settings/personas");
  await page.waitForSelector('.persona[data-name="build"]');
  assert.equal(await page.$('.persona[data-name="build"] .remove'), null, "built-in personas cannot be deleted");
  await page.fill("#persona-form [name=name]", "bad name!");
  await page.click("#persona-form button[type=submit]");
  await eventually(async () => (await page.textContent("body")).includes(
    "invalid persona name — use letters (any language), numbers, '-' or '_' (built-in names are reserved)"), "the refusal");
  await page.fill("#persona-form [name=name]", "نویسنده");
  await page.fill("#persona-form [name=title]", "Writer");
  await page.selectOption("#persona-form [name=mode]", "plan");
  await page.fill("#persona-form [name=body]", "Write plainly.");
  await page.click("#persona-form button[type=submit]");
  const card = '.persona[data-name="نویسنده"]';
  await page.waitForSelector(card);
  const listed = (await harness.api("GET", "/api/agents")).agents.find((a) => a.name === "نویسنده");
  assert.equal(listed.mode, "plan");
  assert.equal(listed.persona.trim(), "Write plainly.");
  await page.click(`${card} .remove`);
  await page.waitForSelector(card, { state: "detached" });

  mkdirSync(join(harness.workdir, "data", "ai"), { recursive: true });
  writeFileSync(join(harness.workdir, "data", "ai", "persona.md"), "Prefers short answers, in Persian: کوتاه\n");
  await page.goto(harness.manager + "/#/settings/memory");
  await eventually(async () => (await page.textContent("#memory-profile").catch(() => "") || "").includes("Prefers short answers, in Persian: کوتاه"),
    "the profile shown");
  await page.waitForSelector("#memories-empty, #memory-view .state-empty");
}
