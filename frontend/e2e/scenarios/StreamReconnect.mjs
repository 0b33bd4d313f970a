// The manager restarts under an open page. Nothing is replayed, so what
// happened while the page was cut off must appear through a re-read: a chat
// answered and a chat created during the gap both show once the streams are
// back, and the connection state says what happened meanwhile.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

export default async function ({ harness, page, out }) {
  const provider = await addProvider(harness);
  const open = await harness.api("POST", "/api/sessions", {});
  await page.goto(harness.manager + "/#/s/" + encodeURIComponent(open.id));

  // While cut, the page reaches none of the manager's API, its streams nor
  // its calls: one of its reads still under way from loading would
  // otherwise reach the manager started again before the context has the
  // new one's key, and the page rightly takes the refusal for its key lost.
  let cut = false;
  const origin = new URL(harness.manager).origin;
  await page.route((url) => url.origin === origin && url.pathname.startsWith("/api/"),
    (route) => (cut ? route.abort() : route.continue()));
  await page.reload();
  await eventually(async () => (await page.getAttribute("#connection", "data-state")) === "live", "a live connection");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.id), "the session read");

  cut = true;
  await harness.command("restart");
  await eventually(async () => (await page.getAttribute("#connection", "data-state")) === "lost", "the connection lost");
  await page.screenshot({ path: out + "/connection-lost.png" });

  // While the page hears nothing: a turn in the open chat, and a new chat.
  await harness.api("POST", "/api/chat", {
    session_id: open.id, content: "Are you there?", provider_id: provider.id, model_id: "scripted-model",
  });
  await eventually(async () => {
    const read = await harness.api("GET", "/api/sessions/" + encodeURIComponent(open.id));
    return read.session?.state === "idle" && read.messages?.some((m) => m.role === "assistant" && m.completed_at);
  }, "the turn to end in the manager");
  const other = await harness.api("POST", "/api/sessions", {});
  assert.equal(await page.locator(`#session-list li[data-id="${other.id}"]`).count(), 0);

  cut = false;
  await eventually(async () => (await page.getAttribute("#connection", "data-state")) === "live", "the connection back");
  await eventually(() => page.locator(`#session-list li[data-id="${other.id}"]`).count(), "the new chat in the list");
  await eventually(
    () => page.evaluate(() => [...document.querySelectorAll("#messages .part-text, #messages .md")].some((e) => e.textContent.includes("Done."))),
    "the answer given during the gap");
  const shown = await page.evaluate(() => window.PeluNox.state.messages.map((m) => m.role));
  assert.deepEqual(shown, ["user", "assistant"]);
}
