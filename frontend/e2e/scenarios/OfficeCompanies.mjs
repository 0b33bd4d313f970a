// Companies and workspaces from the page: a company made and worked in, a
// workspace added to it (its folder chosen with the picker or typed), its
// settings changed, the manager's refusal to delete a company that still
// owns a workspace shown as it is, then both removed. The office's screens
// pass axe-core's serious rules.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { eventually } from "../lib.mjs";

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
  await harness.api("PATCH", "/api/settings/modules", { companies_enabled: true, groups_enabled: true });
  page.on("dialog", (d) => d.accept());
  await page.goto(harness.manager + "/#/office");
  await page.waitForSelector("main.companies .state-empty:has-text('no workspace')");
  await audit(page, "companies");

  await page.fill("#company-form input[name=name]", "  Beta  ");
  await page.click("#company-form button[type=submit]");
  await eventually(async () => (await page.textContent("#workspaces-list")) === "Workspaces of Beta", "working in Beta");
  const beta = (await harness.api("GET", "/api/companies")).companies.find((c) => c.name === "Beta");
  assert.ok(beta, "the name stored trimmed");

  await page.click("#new-workspace");
  await page.click("#workspace-form .pick-folder");
  await page.click(".folder-picker button.primary");
  const home = (await harness.api("GET", "/api/paths/home")).home;
  assert.equal(await page.inputValue("#workspace-form input[name=path]"), home);
  await page.fill("#workspace-form input[name=name]", "Docs");
  await page.fill("#workspace-form input[name=path]", harness.workdir);
  await page.click("#workspace-form button[type=submit]");
  const card = "article.workspace[aria-label=Docs]";
  await page.waitForSelector(card);
  const ws = (await harness.api("GET", "/api/workspaces", undefined, { "x-company-id": beta.id })).find((w) => w.name === "Docs");
  assert.equal(ws.company_id, beta.id);

  await page.click(`${card} button[aria-expanded]`);
  await page.fill(`${card} input[name=disabled_skills]`, "pdf, csv");
  await page.selectOption(`${card} select[name=retro_enabled]`, "false");
  await page.fill(`${card} input[name=retro_min_turns]`, "3");
  await page.click(`${card} .ws-settings button[type=submit]`);
  await eventually(async () => JSON.stringify(await harness.api("GET", `/api/workspaces/${ws.id}/settings`)) ===
    JSON.stringify({ disabled_skills: ["pdf", "csv"], retro_enabled: false, retro_min_turns: 3, retro_cooldown_secs: null }), "the settings stored");

  const row = `.company-row[data-id="${beta.id}"]`;
  await page.click(`${row} button.delete`);
  await eventually(async () => (await page.textContent("#alert")).includes("company still owns 1 workspace(s) — move or delete them first"), "the refusal as the manager words it");

  await page.click(`${card} button.danger`);
  await page.waitForSelector("main.companies .state-empty:has-text('no workspace')");
  await page.click(`${row} button.delete`);
  await eventually(async () => (await page.$(row)) === null, "the company gone");
  assert.equal(await page.inputValue("#company-switch").catch(() => "default"), "default");

  for (const [where, ready] of [
    ["staff", "main.staff table"], ["rooms-new", ".room-form"], ["board", ".today .digest"],
    ["routines", "main.routines .state-empty"], ["packs", "#pack-export"],
  ]) {
    await page.goto(harness.manager + "/#/office/" + where);
    await page.waitForSelector(ready);
    await audit(page, where);
  }
}
