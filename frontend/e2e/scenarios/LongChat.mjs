// A long chat is drawn from its end in slices: once done, every message is
// there once and in order, the view still shows the end, and an event for a
// message whose slice had not been drawn yet is not lost.
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

export default async function ({ harness, page }) {
  const COUNT = 1000;
  const session = await harness.api("POST", "/api/sessions", {});
  const messages = Array.from({ length: COUNT }, (_, i) => ({
    id: "m" + i, role: i % 2 ? "assistant" : "user", content: `message ${i}\n\nwith a second paragraph`,
    parts: [], completed_at: "2026-01-01T00:00:00Z",
  }));
  await page.route((u) => u.pathname === "/api/sessions/" + session.id, (r) =>
    r.fulfill({ status: 200, contentType: "application/json",
      body: JSON.stringify({ session: { ...session, state: "idle" }, messages, todos: [] }) }));
  await page.goto(harness.manager + "/#/s/" + encodeURIComponent(session.id));
  await page.waitForSelector(`#messages li[data-id="m${COUNT - 1}"]`);
  // Straight away, while the earlier slices wait: a change to an early one.
  await page.evaluate(() => window.PeluNox.applyEvent("message.updated", { message_id: "m3", content: "changed early" }));
  await eventually(() => page.evaluate((n) => document.querySelectorAll("#messages > li").length === n, COUNT), "every message drawn");
  const order = await page.$$eval("#messages > li", (l) => l.map((e) => e.dataset.id));
  assert.deepEqual(order, messages.map((m) => m.id));
  assert.match(await page.textContent('#messages li[data-id="m3"]'), /changed early/);
  await eventually(() => page.evaluate(() => {
    const l = document.getElementById("messages");
    return l.scrollHeight - l.scrollTop - l.clientHeight < 4;
  }), "the end of the chat in view");
}
