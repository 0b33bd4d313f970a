// The session's own tools in the page, against the scripted model: the
// agent's task list shows as it writes it and Clear empties it for the
// manager too; taking back a message removes it and what followed from the
// stored conversation and returns its text to the composer; while the
// agent controls the desktop the chat says so, and Ctrl+Shift+Space stops
// the turn; making a skill from the chat starts the skill-writing turn in it.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
const call = (name, args) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
  function: { name, arguments: JSON.stringify(args) } }] });

export default async function ({ harness, page }) {
  await addProvider(harness);
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line").textContent.includes("scripted")), "a model");

  await harness.command("step " + JSON.stringify({ sse: [call("todowrite", { todos: [
    { content: "Buy milk", status: "in_progress", priority: "high" },
    { content: "Water the ferns", status: "pending", priority: "low" }] })] }));
  await page.fill("#input", "Plan my day");
  await page.press("#input", "Enter");
  await eventually(async () => (await page.textContent("#todos").catch(() => ""))?.includes("Water the ferns"), "the task list");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle"), "the turn done");
  const sid = await page.evaluate(() => window.PeluNox.state.sessionId);
  await page.click("#todos-clear");
  await eventually(async () => !(await page.$("#todos")), "the task list cleared");
  assert.deepEqual((await harness.api("GET", "/api/sessions/" + encodeURIComponent(sid))).todos, []);

  await page.fill("#input", "Second thoughts");
  await page.press("#input", "Enter");
  // The page's own list follows the stream, which can come after the API
  // already answers the turn done.
  await eventually(async () => (await harness.api("GET", "/api/sessions/" + encodeURIComponent(sid))).messages.length === 4 &&
    (await page.evaluate(() => window.PeluNox.state.session?.state)) === "idle" &&
    (await page.evaluate(() => window.PeluNox.state.messages.filter((m) => m.role === "user").length)) === 2, "the second turn done");
  page.once("dialog", (d) => {
    assert.match(d.message(), /files and git history are not reverted/);
    void d.accept();
  });
  const second = await page.evaluate(() => window.PeluNox.state.messages.filter((m) => m.role === "user")[1].id);
  await page.hover(`#messages li[data-id="${second}"]`);
  await page.click(`#messages li[data-id="${second}"] .rollback`);
  await eventually(async () => (await harness.api("GET", "/api/sessions/" + encodeURIComponent(sid))).messages.length === 2, "the turn taken back");
  await eventually(async () => (await page.$$("#messages > li")).length === 2, "the page following");
  // The stream's "rolled back" can redraw the chat before the take-back's
  // own answer reaches the page, which is when the text comes back.
  await eventually(async () => (await page.inputValue("#input")) === "Second thoughts", "the text back in the composer");

  // Computer mode, as the session's stream announces it.
  assert.equal(await page.isVisible("#computer-banner"), false);
  await page.evaluate(() => window.PeluNox.applyEvent("computer_mode", { active: true, action: "click" }));
  assert.match(await page.textContent("#computer-banner"), /Ctrl\+Shift\+Space/);
  await harness.command("step " + JSON.stringify({ sse: [chunk({ content: "Moving the mouse to the start button, then waiting for the menu to open." })], hang: true }));
  await page.fill("#input", "Open the menu");
  await page.press("#input", "Enter");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "working"), "the turn running");
  await page.keyboard.press("Control+Shift+Space");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle"), "the turn stopped by the chord");

  // A skill from this chat: the authoring prompt becomes a turn of the chat.
  const count = (await harness.api("GET", "/api/sessions/" + encodeURIComponent(sid))).messages.length;
  await page.click("#make-skill");
  await page.fill("#skill-name", "day-planner");
  await page.click(".skill-form button[type=submit]");
  await eventually(async () => {
    const stored = await harness.api("GET", "/api/sessions/" + encodeURIComponent(sid));
    return stored.messages.length > count && stored.messages.slice(count).some((m) => m.role === "user" && m.content.includes("day-planner"));
  }, "the skill-writing message");
  await eventually(() => page.$(".skill-form").then((f) => f === null), "the form closed");
  await eventually(() => page.evaluate(() => window.PeluNox.state.messages.some((m) => m.role === "user" && (m.content || "").includes("day-planner"))),
    "the skill-writing message in the page");
}
