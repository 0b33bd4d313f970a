// "Ask first" asks: a command that a guard rule puts to the user stops the
// turn at a question with "Allow" and "Deny"; Allow runs the command (its
// output in the tool part), Deny refuses it with the guard's sentence. The
// same for a chat turn (a rule of guard.json, "ask first" in the composer,
// and again with "run freely" chosen, which the rule holds through),
// a room member's turn and a workflow's agent node (the member's own
// "confirm before" pattern), answered from the member's chat.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
const call = (name, args) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
  function: { name, arguments: JSON.stringify(args) } }] });
const step = (h, name, args) => h.command("step " + JSON.stringify({ sse: [call(name, args)] }));
const refused = (command) => `\u26d4 the guard refused running "${command}" \u2014 not approved`;

async function say(page, text) {
  await eventually(() => page.evaluate(() => document.getElementById("input").value === ""), "the composer free");
  await page.fill("#input", text);
  await page.press("#input", "Enter");
}

// The waiting approval of the open chat: its text and its buttons.
async function waitingApproval(page) {
  const box = await page.waitForSelector(".part-question:has(.options button)", { timeout: 30000 });
  return {
    text: await box.$eval(".question-text", (e) => e.textContent),
    buttons: await box.$$eval(".options button", (l) => l.map((b) => b.textContent)),
    inputs: await box.$$eval("input", (l) => l.length),
  };
}

// The output of the last tool part that ran `command`, once it is complete.
async function toolOutput(harness, sid, command) {
  return eventually(async () => {
    const s = await harness.api("GET", `/api/sessions/${encodeURIComponent(sid)}`);
    const parts = (s.messages || []).flatMap((m) => m.parts || []);
    const tool = parts.filter((p) => p.type === "tool" && p.input?.command === command).pop();
    return tool && tool.state !== "running" && typeof tool.output === "string" ? tool.output : null;
  }, `the tool part of ${command}`);
}

// Answers the approval in the open chat and checks what the tool part shows.
async function answer(page, harness, sid, command, choice, expected) {
  const asked = await waitingApproval(page);
  assert.match(asked.text, new RegExp(`^running "${command}" \u2014 `), asked.text);
  assert.deepEqual(asked.buttons, ["Allow", "Deny"]);
  assert.equal(asked.inputs, 0, "an approval takes no free answer");
  // The turn waits: the command has not run while the question is open.
  const s = await harness.api("GET", `/api/sessions/${encodeURIComponent(sid)}`);
  assert.equal(s.session?.state ?? s.state, "working", "the turn waits for the answer");
  const tool = (s.messages || []).flatMap((m) => m.parts || []).find((p) => p.type === "tool" && p.input?.command === command);
  assert.ok(!tool || tool.state === "running", "the command has not run yet");

  await page.click(`.part-question .options button:has-text('${choice}')`);
  const out = await toolOutput(harness, sid, command);
  assert.equal(out.trim(), expected);
  await eventually(async () => (await page.textContent("#messages")).includes(expected), "the tool part drawn");
  await eventually(async () => (await page.$$eval(".part-question .answer", (l) => l.map((e) => e.textContent))).pop()?.includes(choice),
    "the question drawn as answered");
}

// The session in the chat list that the "?" badge marks, opened.
async function openAsking(page) {
  await page.goto(page.url().replace(/#.*$/, "") + "#/");
  const asking = "#session-list li:has(.badge.ask)";
  const sid = await (await page.waitForSelector(asking, { timeout: 30000 })).getAttribute("data-id");
  // The list is drawn again on every change: the link is looked up at the click.
  await page.click(`${asking} a`);
  await eventually(() => page.evaluate((id) => window.PeluNox.state.sessionId === id, sid), "the asking chat open");
  return sid;
}

export default async function ({ harness, page }) {
  await addProvider(harness);
  page.on("dialog", (d) => d.accept());

  // 1. A chat turn: the rule saved from the Guard page, "ask first" chosen.
  await page.goto(harness.manager + "/#/settings/guard");
  await page.click("#guard-add-rule");
  const row = page.locator("#guard-rules .guard-rule").last();
  await row.locator("[name=pattern]").fill("echo");
  await row.locator("[name=kind]").selectOption("commands");
  await row.locator("[name=rule]").selectOption("ask");
  await page.click("#guard-rules-form button[type=submit]");
  await eventually(async () => (await page.textContent("#guard-rules-form")).includes("Saved."), "the rule saved");

  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line").textContent.includes("scripted")), "a model");
  await page.selectOption("#policy", "ask");
  await step(harness, "run_bash", { command: "echo hello-from-tool" });
  await say(page, "Say hello from the shell");
  const chat = await eventually(() => page.evaluate(() => window.PeluNox.state.sessionId), "the chat");
  await answer(page, harness, chat, "echo hello-from-tool", "Allow", "hello-from-tool");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle"), "the turn done");

  await step(harness, "run_bash", { command: "echo not-this-time" });
  await say(page, "Once more");
  await answer(page, harness, chat, "echo not-this-time", "Deny", refused("echo not-this-time"));
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle"), "the second turn done");

  // The rule asks in a chat that runs commands freely too, as the line
  // beside the composer's choice says.
  await page.selectOption("#policy", "allow");
  assert.match(await page.textContent("#policy-note"), /“ask first” and “deny” rules .* hold in every mode/);
  await step(harness, "run_bash", { command: "echo run-freely" });
  await say(page, "And freely");
  await answer(page, harness, chat, "echo run-freely", "Deny", refused("echo run-freely"));
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle"), "the third turn done");

  // A staff member whose own pattern asks before "echo".
  await harness.api("PATCH", "/api/settings/modules", { companies_enabled: true, groups_enabled: true });
  await page.goto(harness.manager + "/#/office/staff");
  await page.click("#new-staff");
  await page.fill(".staff-form input[name=name]", "ana");
  await page.fill(".staff-form input[name=title]", "Analyst");
  await page.fill(".staff-form input[name=confirm_on]", "echo");
  await page.press(".staff-form input[name=confirm_on]", "Enter");
  await page.click(".staff-form button[type=submit]");
  await page.waitForSelector(`#staff-member-title:has-text("ana")`);
  assert.deepEqual((await harness.api("GET", "/api/staff/ana")).staff.guard.confirm_on, ["echo"]);

  // 2. A workflow's agent node, run from the designer. (Before the room:
  // the members' replies in a room bring further turns, which would take
  // the steps scripted after them.)
  const space = await harness.api("POST", "/api/workspaces", { name: "Ops", path: harness.workdir });
  const wid = space.id ?? space.workspace?.id;
  const wf = {
    id: "nightly", name: "Nightly",
    nodes: [
      { id: "go", kind: "start.on_demand", routes: ["done"], extra: {} },
      { id: "ask", kind: "act.agent", label: "Ana checks", routes: ["done"], extra: { staff: "ana", task: "Run the nightly check" } },
    ],
    edges: [{ from: "go", to: "ask", route: "done" }],
  };
  assert.equal((await harness.api("POST", `/api/workspaces/${wid}/workflows`, wf)).ok, true);
  assert.equal((await harness.api("POST", `/api/workspaces/${wid}/workflows/nightly/publish`)).ok, true);
  await step(harness, "run_bash", { command: "echo nightly-check" });
  await page.goto(harness.manager + `/#/workflows/w/${wid}/nightly`);
  await page.waitForSelector("#wf-run:not([disabled])");
  await page.click("#wf-run");
  const node = await openAsking(page);
  assert.notEqual(node, chat);
  await answer(page, harness, node, "echo nightly-check", "Deny", refused("echo nightly-check"));
  await page.goto(harness.manager + `/#/workflows/w/${wid}/nightly`);
  await eventually(async () => (await page.getAttribute("#wf-run-list tr[data-run]", "data-status").catch(() => "")) === "success",
    "the run finished", 60000);

  // 3. A room member's turn.
  await page.goto(harness.manager + "/#/office/rooms-new");
  await page.fill(".room-form input[name=title]", "Checks");
  await page.check(".room-form input[name=member-ana]");
  await page.fill(".room-form input[name=priority-ana]", "-1");
  await page.click(".room-form button[type=submit]");
  await page.waitForSelector("#room-title:has-text('Checks')");
  await step(harness, "run_bash", { command: "echo room-check" });
  await page.fill("#room-input", "Run the room check");
  await page.press("#room-input", "Enter");
  const member = await openAsking(page);
  assert.ok(![chat, node].includes(member), member);
  await answer(page, harness, member, "echo room-check", "Allow", "room-check");
}
