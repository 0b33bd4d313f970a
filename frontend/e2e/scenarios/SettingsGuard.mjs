// The guard's policy file edited on the page: a good file is saved as typed;
// a file the guard refuses is shown as the manager's sentence and the old
// file stays on disk unchanged, also after the page is read again. The
// private-network switch is saved into the same file.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../lib.mjs";

const GOOD = `{
  "commands": [{"pattern": "rm -rf /", "rule": "deny"}],
  "allow_agent_to_agent": false
}`;
const BAD = `{"commands": [{"pattern": "(unclosed", "rule": "deny"}]}`;

export default async function ({ harness, page }) {
  const file = join(harness.workdir, "data", "guard.json");
  await page.goto(harness.manager + "/#/settings/guard");
  await page.waitForSelector("#guard-view .state-empty");
  await page.fill("#guard-text", GOOD);
  await page.click("#guard-form button[type=submit]");
  await eventually(async () => (await page.textContent("#guard-form")).includes("Saved. The new rules hold from now on."),
    "the saved note");
  assert.equal(readFileSync(file, "utf8"), GOOD, "saved byte for byte");

  await page.fill("#guard-text", BAD);
  await page.click("#guard-form button[type=submit]");
  const error = await (await page.waitForSelector("#guard-form .state-error")).textContent();
  assert.match(error, /^guard\.json was not saved: /, error);
  assert.equal(readFileSync(file, "utf8"), GOOD, "the refused text left the old file in place");

  // Not JSON at all: the manager's sentence too, nothing written.
  await page.fill("#guard-text", "{ not json");
  await page.click("#guard-form button[type=submit]");
  await eventually(async () => ((await page.textContent("#guard-form .state-error").catch(() => "")) || "") !== error,
    "the second refusal");
  assert.equal(readFileSync(file, "utf8"), GOOD);

  await page.reload();
  await eventually(async () => (await page.inputValue("#guard-text").catch(() => "")) === GOOD, "the file shown again");
  assert.equal(await page.$("#guard-form [role=alert]"), null, "no problem reported for the kept file");

  // The switch for this machine and the private network: on by default,
  // kept in the policy file beside its rules, shown in the editor too.
  const box = "#guard-private-network input[name=allow_private_network]";
  assert.equal(await page.isChecked(box), true, "on by default");
  await page.uncheck(box);
  await eventually(async () => JSON.parse(readFileSync(file, "utf8")).allow_private_network === false, "saved off");
  assert.deepEqual(JSON.parse(readFileSync(file, "utf8")).commands, JSON.parse(GOOD).commands, "the rules kept");
  await eventually(async () => (await page.inputValue("#guard-text")).includes('"allow_private_network": false'),
    "the editor shows the setting");
  await page.reload();
  await page.waitForSelector(box);
  assert.equal(await page.isChecked(box), false, "off after a reload");
  await page.check(box);
  await eventually(async () => JSON.parse(readFileSync(file, "utf8")).allow_private_network === true, "saved on");
}
