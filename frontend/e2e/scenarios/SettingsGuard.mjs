// The guard's policy file edited on the page, as text under "Advanced": a
// good file is saved as typed; a file the guard refuses is shown as the
// manager's sentence and the old file stays on disk unchanged, also after the
// page is read again; text that is not JSON is refused beside the field
// before anything is sent. The private-network switch and the names of the
// model's environment are saved into the same file. Then the rules as rows, in English and Persian: rules added, changed
// and removed through the table alone land in the file as chosen, with the
// file's other keys kept.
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
  assert.equal(await page.isVisible("#guard-text"), false, "the raw file waits behind Advanced");
  await page.click("#guard-advanced summary");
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

  // Not JSON, or JSON that is not an object: refused beside the field, with
  // no request sent and nothing written.
  let puts = 0;
  page.on("request", (r) => { if (r.method() === "PUT" && r.url().endsWith("/api/guard")) puts++; });
  for (const [text, want] of [["{ not json", /^Not saved: this is not JSON \(.+\)\.$/], ["[1, 2]", /^Not saved: the policy must be a JSON object\.$/]]) {
    await page.fill("#guard-text", text);
    await page.click("#guard-form button[type=submit]");
    await eventually(async () => want.test((await page.textContent("#guard-text-error").catch(() => "")) || ""), "the check of " + text);
    assert.equal(await page.getAttribute("#guard-text", "aria-describedby"), "guard-text-error");
  }
  assert.equal(puts, 0, "nothing sent");
  assert.equal(readFileSync(file, "utf8"), GOOD);

  await page.reload();
  await page.click("#guard-advanced summary");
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
  await page.click("#guard-advanced summary");
  assert.equal(await page.isChecked(box), false, "off after a reload");
  await page.check(box);
  await eventually(async () => JSON.parse(readFileSync(file, "utf8")).allow_private_network === true, "saved on");

  // The names of the environment the model's commands get besides the
  // fixed set, one a line, kept in the same file; a name that never passes
  // is refused with the manager's sentence and the file keeps the old list.
  await page.fill("#guard-env-names", "MY_TOOL_HOST\nJAVA_HOME\n");
  await page.click("#guard-model-environment button[type=submit]");
  await eventually(async () => (await page.textContent("#guard-model-environment")).includes("Saved. The model's commands get them"),
    "the names saved");
  assert.deepEqual(rulesOf(file).model_environment, ["MY_TOOL_HOST", "JAVA_HOME"]);
  assert.deepEqual(rulesOf(file).commands, JSON.parse(GOOD).commands, "the rules kept beside the names");
  await page.fill("#guard-env-names", "LD_PRELOAD");
  await page.click("#guard-model-environment button[type=submit]");
  const refusedNames = await (await page.waitForSelector("#guard-model-environment .state-error")).textContent();
  assert.ok(refusedNames.includes("one of the loader's variables"), refusedNames);
  assert.deepEqual(rulesOf(file).model_environment, ["MY_TOOL_HOST", "JAVA_HOME"], "the old names kept");
  await page.reload();
  assert.equal(await (await page.waitForSelector("#guard-env-names")).inputValue(), "MY_TOOL_HOST\nJAVA_HOME");

  await rows(page, file, "en");
  await page.selectOption("#lang-switch", "fa");
  await eventually(async () => (await page.evaluate(() => document.documentElement.lang)) === "fa", "Persian chosen");
  await rows(page, file, "fa");
}

const rulesOf = (file) => JSON.parse(readFileSync(file, "utf8"));

// The table of rules: what the file holds is shown as rows; a row added
// with its kind and rule, one changed and one removed are written as chosen,
// the file's other keys kept; a row without a pattern is refused beside it.
async function rows(page, file, lang) {
  await page.goto(page.url().replace(/#.*$/, "") + "#/settings/guard");
  await page.waitForSelector("#guard-rules-form");
  const before = rulesOf(file);
  const expected = [
    ...(before.commands || []).map((c) => [c.pattern, "commands", { confirm: "ask", ask: "ask", allow: "allow", auto: "auto" }[(c.rule || "deny").toLowerCase()] || "deny"]),
    ...(before.paths || []).map((c) => [c.pattern, "paths", c.rule === "read" ? "read" : c.rule === "allow" ? "allow" : "deny"]),
    ...(before.secrets || []).map((c) => [c.literal === true ? "\u00abredacted\u00bb" : c.pattern, "secrets", c.scope || "ai"]),
  ];
  // The page may still be drawing what it read before the last save's read
  // again has come back: the rows are the file's once that read lands.
  const shownRows = () => page.$$eval("#guard-rules .guard-rule", (rs) => rs.map((r) => [
    r.querySelector("[name=pattern]").value, r.querySelector("[name=kind]").value, r.querySelector("[name=rule]").value]));
  await eventually(async () => JSON.stringify(await shownRows()) === JSON.stringify(expected), lang + ": the file's rules as rows");
  assert.deepEqual(await shownRows(), expected, lang + ": the file's rules as rows");

  const last = () => page.locator("#guard-rules .guard-rule").last();
  // A new path rule, read only.
  await page.click("#guard-add-rule");
  await last().locator("[name=pattern]").fill(`^/srv/${lang}/`);
  await last().locator("[name=kind]").selectOption("paths");
  await last().locator("[name=rule]").selectOption("read");
  // A new secret, hidden and masked, by name and exact text.
  await page.click("#guard-add-rule");
  await last().locator("[name=pattern]").fill(`token-${lang}`);
  await last().locator("[name=kind]").selectOption("secrets");
  await last().locator("[name=rule]").selectOption("both");
  await last().locator("[name=secret_name]").fill(`${lang}-token`);
  await last().locator("[name=literal]").check();
  // The first command now asks first.
  await page.locator("#guard-rules .guard-rule").first().locator("[name=rule]").selectOption("ask");

  // An empty row is refused beside its field; nothing is written.
  await page.click("#guard-add-rule");
  const unchanged = readFileSync(file, "utf8");
  await page.click("#guard-rules-form button[type=submit]");
  await page.waitForSelector("#guard-rules .guard-rule:last-child .field-error");
  assert.equal(await last().locator("[name=pattern]").getAttribute("aria-invalid"), "true");
  assert.equal(readFileSync(file, "utf8"), unchanged);
  await last().locator(".remove-rule").click();

  await page.click("#guard-rules-form button[type=submit]");
  await eventually(async () => rulesOf(file).paths?.some((p) => p.pattern === `^/srv/${lang}/`), lang + ": the rows saved");
  const after = rulesOf(file);
  assert.equal(after.allow_private_network, true, "the other keys kept");
  assert.equal(after.allow_agent_to_agent, false);
  assert.deepEqual(after.commands[0], { ...before.commands[0], rule: "ask" });
  assert.deepEqual(after.paths.at(-1), { pattern: `^/srv/${lang}/`, rule: "read" });
  // The manager keeps a literal secret's own text; the page shows it masked.
  assert.deepEqual(after.secrets.at(-1), { pattern: `token-${lang}`, scope: "both", name: `${lang}-token`, literal: true });
  // The same through the manager's answer, after a reload.
  await page.reload();
  await page.waitForSelector("#guard-rules .guard-rule");
  const count = await page.$$eval("#guard-rules .guard-rule", (rs) => rs.length);
  assert.equal(count, expected.length + 2, "every row back after a reload");

  // Removing the path rule through the table takes it out of the file.
  await page.locator(`#guard-rules .guard-rule[data-kind=paths]`).last().locator(".remove-rule").click();
  await page.click("#guard-rules-form button[type=submit]");
  await eventually(async () => !rulesOf(file).paths.some((p) => p.pattern === `^/srv/${lang}/`), lang + ": the removal saved");
  assert.equal(rulesOf(file).secrets.at(-1).pattern, `token-${lang}`, "the secret's text kept through a save of its masked row");
}
