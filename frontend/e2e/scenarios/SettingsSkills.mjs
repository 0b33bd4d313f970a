// A skill installed from the page: the setup agent's replies appear while it
// still runs, its end is shown, and the settings form drawn from the skill's
// schema saves each value with the type the schema declares.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { addProvider, eventually } from "../lib.mjs";

const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
const call = (name, args) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
  function: { name, arguments: JSON.stringify(args) } }] });

export default async function ({ harness, page }) {
  await addProvider(harness);
  const { folder } = await harness.api("GET", "/api/skills");
  const dir = join(folder, "greeter");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "SKILL.md"), "---\nname: greeter\ndescription: Greets people by name\nenv: none\n---\nSay hello.\n");
  writeFileSync(join(dir, "config.json"), JSON.stringify({ fields: [
    { key: "port", type: "number", label: "Port", default: 3000 },
    { key: "loud", type: "boolean", label: "Shout" },
    { key: "greeting", label: "Greeting", help: "What to say first" },
  ] }));
  // The first step waits in its command until the test lets it go, so the
  // first reply is on the page while the setup still runs. The gate lies in
  // the skill's folder, where the command runs: the rest of the system's
  // temporary folder is not in its world.
  const gate = join(dir, "setup-may-go");
  await harness.command("step " + JSON.stringify({ sse: [chunk({ content: "Checking the skill folder first." }),
    call("run_bash", { command: `while [ ! -f '${gate}' ]; do sleep 0.05; done; echo ready`, timeout: 120 })] }));
  await harness.command("step " + JSON.stringify({ sse: [call("final_answer", { answer: "Nothing to install." })] }));
  // The command's shell does not end with the manager: should the test fail
  // before letting it go, it is let go on the way out.
  try {
    await install(harness, page, gate, dir);
  } finally {
    if (!existsSync(gate)) writeFileSync(gate, "");
  }
}

async function install(harness, page, gate, dir) {
  await page.goto(harness.manager + "/#/settings/skills");
  const card = '.skill[data-skill="greeter"]';
  await page.waitForSelector(card);
  await page.click(`${card} .install`);
  await eventually(async () => (await page.textContent(`${card} .setup-log`).catch(() => "") || "").includes("Checking the skill folder first."),
    "the first setup reply, live");
  // The status arrives with its own event, which may land after the reply.
  await eventually(async () => (await page.getAttribute(card, "data-status")) === "installing",
    "installing while the setup runs");
  assert.equal(await page.$(`${card} .setup-done`), null);
  writeFileSync(gate, "");
  await eventually(async () => (await page.textContent(`${card} .setup-done`).catch(() => "") || "").includes("Nothing to install."),
    "the setup's end");
  await eventually(async () => (await page.getAttribute(card, "data-status")) === "installed", "installed");

  await page.click(`${card} .settings`);
  await page.waitForSelector(`${card} .skill-config`);
  assert.equal(await page.inputValue(`#skill-greeter-port`), "3000", "the schema's default is offered");
  await page.fill("#skill-greeter-port", "8080");
  await page.check("#skill-greeter-loud");
  await page.fill("#skill-greeter-greeting", "42");
  await page.click(`${card} .skill-config button[type=submit]`);
  await eventually(async () => (await page.textContent(`${card} .skill-config`)).includes("Saved."), "saved");
  const stored = JSON.parse(readFileSync(join(dir, "config.values.json"), "utf8"));
  assert.deepEqual(stored, { port: 8080, loud: true, greeting: "42" });
  assert.equal(typeof stored.port, "number");
  assert.ok(existsSync(join(dir, "config.values.json")));

  // Read back into the form after a reload.
  await page.reload();
  await page.click(`${card} .settings`);
  await page.waitForSelector("#skill-greeter-port");
  assert.equal(await page.inputValue("#skill-greeter-port"), "8080");
  assert.equal(await page.isChecked("#skill-greeter-loud"), true);
}
