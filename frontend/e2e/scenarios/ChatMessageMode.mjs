// The mode picked in the composer goes with each message: the manager
// keeps it on the message sent and on its reply, each message shows the
// mode it was sent in (a reply the one it ran in), the next message may go
// in another mode, and the chat read again shows the same.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

const modes = (page) => page.$$eval("#messages > li", (l) => l.map((e) => e.querySelector(".who .mode")?.textContent ?? null));

async function say(page, mode, text, count) {
  await page.selectOption("#mode", mode);
  await page.fill("#input", text);
  await page.press("#input", "Enter");
  await eventually(() => page.evaluate((count) => window.PeluNox.state.session?.state === "idle" &&
    window.PeluNox.state.messages.length === count && window.PeluNox.state.messages.every((m) => m.role === "user" || m.completed_at), count),
  "the reply to " + JSON.stringify(text));
}

export default async function ({ harness, page }) {
  await addProvider(harness);
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line").textContent.includes("scripted")), "a model");
  await say(page, "plan", "Plan the move", 2);
  await say(page, "debug", "Now find the bug", 4);

  const sid = await page.evaluate(() => window.PeluNox.state.sessionId);
  const view = await harness.api("GET", "/api/sessions/" + encodeURIComponent(sid));
  assert.deepEqual(view.messages.map((m) => [m.role, m.mode]),
    [["user", "plan"], ["assistant", "plan"], ["user", "debug"], ["assistant", "debug"]]);
  assert.deepEqual(await modes(page), ["Plan", "Plan", "Debug", "Debug"]);
  await page.reload();
  await eventually(async () => (await modes(page)).length === 4, "the chat read again");
  assert.deepEqual(await modes(page), ["Plan", "Plan", "Debug", "Debug"]);
}
