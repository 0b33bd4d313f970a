// A script plugin packed as an archive, installed from the page by its
// path, started and listed healthy; an empty source gets the manager's
// sentence.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../lib.mjs";

const MAIN = `
globalThis.main = () => new Promise(() => {});
globalThis.__pnDispatch = async (method, path) =>
  JSON.stringify(path === "/health" ? { ok: true } : { __status: 404, ok: false, error: "no route" });
`;

export default async function ({ harness, page }) {
  const src = join(harness.workdir, "pack", "hello-script");
  mkdirSync(join(src, ".claude-plugin"), { recursive: true });
  writeFileSync(join(src, ".claude-plugin", "plugin.json"), JSON.stringify({
    name: "hello-script", version: "1.2.0", description: "Says hello from a script",
    pelunox: { runtime: { type: "quickjs", entry: "main.js" } },
  }));
  writeFileSync(join(src, "main.js"), MAIN);
  writeFileSync(join(src, "tools.json"), JSON.stringify([{ name: "hello" }]));
  const archive = join(harness.workdir, "hello-script.tar.gz");
  execFileSync("tar", ["czf", archive, "-C", join(harness.workdir, "pack"), "hello-script"]);

  await page.goto(harness.manager + "/#/settings/plugins");
  await page.waitForSelector("#plugins-view .state-empty");
  await page.click("#plugin-install button[type=submit]");
  await eventually(async () => (await page.textContent("body")).includes("source is required (URL, archive path or plugin folder)"),
    "the manager's sentence for an empty source");

  await page.fill("#plugin-install [name=source]", archive);
  await page.click("#plugin-install button[type=submit]");
  const card = '.plugin[data-plugin="hello-script"]';
  await page.waitForSelector(card);
  assert.match(await page.textContent(card), /1\.2\.0/);
  await page.click(`${card} .start`);
  await page.waitForSelector(`${card} .badge.running`);
  assert.equal(await page.$(`${card} .state-error`), null, "no last error");
  const listed = (await harness.api("GET", "/api/plugins")).plugins.find((p) => p.name === "hello-script");
  assert.equal(listed.status.running, true);
  assert.equal(listed.status.last_error, "");
  assert.equal(listed.runtime, "quickjs");

  await page.click(`${card} .stop`);
  await page.waitForSelector(`${card} .start`);
}
