// A chat that is not there says so with the manager's own text in place of
// the conversation, without the composer: one that never existed, and the
// open one deleted from elsewhere. The page stops listening to it and
// offers a new chat. Deleting the open chat from the page's own list goes
// straight to a new chat instead, and takes its row out without reading the
// list again.
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

const missing = (page) => page.evaluate(() => {
  const box = document.getElementById("chat-unreadable");
  return box.hidden ? null : { text: document.getElementById("chat-unreadable-text").textContent,
    composer: !document.getElementById("composer").hidden, rows: document.querySelectorAll("#messages > li").length,
    listening: !!window.PeluNox.state.stream, skills: !!document.getElementById("make-skill") };
});
// Nothing that works on the chat is offered (its skill buttons neither).
const gone = { text: "Session not found", composer: false, rows: 0, listening: false, skills: false };

async function open(page, harness, id) {
  await page.goto(harness.manager + "/#/s/" + encodeURIComponent(id));
  await eventually(() => page.evaluate((id) => window.PeluNox.state.session?.id === id, id), "the chat read");
  assert.equal(await missing(page), null);
  await page.waitForSelector("#make-skill");
}

export default async function ({ harness, page }) {
  await page.goto(harness.manager + "/#/s/no-such-chat");
  assert.deepEqual(await eventually(() => missing(page), "the chat missing"), gone);

  const session = await harness.api("POST", "/api/sessions", {});
  await open(page, harness, session.id);
  await harness.api("DELETE", "/api/sessions/" + encodeURIComponent(session.id));
  assert.deepEqual(await eventually(() => missing(page), "the open chat gone"), gone);
  await page.click("#chat-unreadable button");
  await eventually(() => page.evaluate(() => location.hash === "#/" && !document.getElementById("composer").hidden), "a new chat");
  assert.equal(await missing(page), null);

  const own = await harness.api("POST", "/api/sessions", {});
  await open(page, harness, own.id);
  // The list is read when the page starts, and the chat once its stream is
  // open: both are done before the reads after the deletion are counted
  // (the list can be drawn before the chat's stream opens).
  await page.reload();
  await page.waitForSelector(`#session-list li[data-id="${own.id}"] button`);
  await eventually(() => page.evaluate((id) => window.PeluNox.state.session?.id === id
    && window.PeluNox.state.stream?.state.value === "live", own.id), "the chat read on its open stream");
  page.once("dialog", (d) => d.accept());
  const reads = { list: 0, chat: 0 };
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (r.method() !== "GET") return;
    if (u.pathname === "/api/sessions") reads.list++;
    if (u.pathname === "/api/sessions/" + own.id) reads.chat++;
  });
  await page.evaluate(() => new MutationObserver(() => {
    if (!document.getElementById("chat-unreadable").hidden) window.__sawMissing = true;
  }).observe(document.getElementById("chat-unreadable"), { attributes: true }));
  await page.click(`#session-list li[data-id="${own.id}"] button`);
  // The row goes at once, and the removal's event (which comes within
  // moments) changes nothing more: the list is not read again, nor the chat.
  await eventually(() => page.evaluate((id) => !document.querySelector(`#session-list li[data-id="${id}"]`), own.id),
    "the row gone");
  await eventually(() => page.evaluate(() => location.hash === "#/" && !window.PeluNox.state.sessionId), "a new chat");
  await page.waitForTimeout(1000);
  assert.deepEqual([reads.list, reads.chat, await page.evaluate(() => !!window.__sawMissing)], [0, 0, false]);
  assert.equal(await missing(page), null);
}
