// A turn's parts in the orders a live stream really delivers them end with
// the screen a reload of the session draws: first a real turn of the
// scripted model (a file written while its call streams, text pieces then
// the stored text), then the awkward orders fed to the page's handler (the
// same step announced twice, a late "running" after the finished call,
// pieces after the stored part, an error replacing the step's parts, a
// completion without the record) against the stored record they leave.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

const screen = (page) => page.evaluate(() => {
  const list = document.getElementById("messages");
  return [...list.children].map((li) => li.outerHTML).join("\n");
});

async function settled(page, ids) {
  await eventually(() => page.evaluate((ids) => window.PeluNox.state.session?.state !== "working" &&
    ids.every((id) => document.querySelector(`#messages li[data-id="${id}"]`)), ids), "the chat drawn");
}

export default async function ({ harness, page }) {
  await addProvider(harness);
  const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
  const call = (name, args) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
    function: { name, arguments: JSON.stringify(args) } }] });
  await harness.command("step " + JSON.stringify({ sse: [chunk({ content: "Writing the notes." }),
    call("write_file", { path: "notes.md", content: "# Notes\n\n- milk\n- bread\n" })] }));
  await harness.command("step " + JSON.stringify({ sse: [chunk({ content: "The notes " }), chunk({ content: "are **written**." }),
    call("final_answer", { answer: "The notes are **written**." })] }));

  // The new chat's stream is answered late, as on a busy machine: the live
  // chat still shows everything, the message sent in it too (a session
  // read before its stream was answered lost what came in between).
  await page.route((u) => /^\/api\/sessions\/[^/]+\/events$/.test(u.pathname), async (r) => {
    await new Promise((done) => setTimeout(done, 500));
    await r.continue();
  }, { times: 1 });
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line").textContent.includes("scripted")), "a model");
  await page.fill("#input", "Write my notes");
  await page.press("#input", "Enter");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle" &&
    [...document.querySelectorAll("#messages .part-text")].some((e) => e.textContent.includes("are written"))), "the turn done");
  const ids = await page.evaluate(() => window.PeluNox.state.messages.map((m) => m.id));
  assert.match(await screen(page), /write_file/);
  // Rows come and go as the list scrolls: the finished reply is what a
  // screen reader hears.
  assert.match(await page.textContent("#chat-announce"), /The notes are written\./);
  // The same chat opened again in a second tab draws what a reload draws;
  // the live page's last events may still be landing when the turn reads as
  // done, so it is compared once it has drawn the same rows, and it must
  // come to the same screen.
  const reloaded = await page.context().newPage();
  try {
    await reloaded.goto(page.url());
    await settled(reloaded, ids);
    const drawn = await screen(reloaded);
    await eventually(async () => (await screen(page)) === drawn, "the live turn drawn as a reload draws it", 10000)
      .catch(() => {});
    assert.equal(await screen(page), drawn, "the real turn, live and reloaded");
  } finally {
    await reloaded.close();
  }

  // The awkward orders, on a chat of their own.
  const session = await harness.api("POST", "/api/sessions", {});
  await page.goto(harness.manager + "/#/s/" + encodeURIComponent(session.id));
  await eventually(() => page.evaluate((id) => window.PeluNox.state.session?.id === id, session.id), "the chat read");
  const at = "2026-01-01T00:00:00Z";
  const read = (state, output) => ({ type: "tool", id: "tool-1-0", name: "read_file", state, input: { path: "a.txt" }, ...(output ? { output } : {}) });
  const stored = [
    { id: "u1", role: "user", content: "Fix a.txt", parts: [], completed_at: at },
    { id: "a1", role: "assistant", content: "Fixed.", completed_at: at, tokens: { input: 1200, output: 30 }, cost: 0.0042,
      parts: [{ type: "reasoning", id: "reasoning-1", text: "Read it first." }, read("complete", "old body"),
        { type: "text", id: "text-2", text: "Fixed." }] },
    { id: "a2", role: "assistant", content: "", completed_at: at,
      parts: [{ type: "error", id: "error", message: "The provider refused the request", code: "invalid_request" }] },
  ];
  await page.evaluate(([stored, at]) => {
    const P = window.PeluNox;
    const part = (id, p) => P.applyEvent("message.part", { message_id: id, part: p });
    const read = (state, output) => ({ type: "tool", id: "tool-1-0", name: "read_file", state, input: { path: "a.txt" }, ...(output ? { output } : {}) });
    P.applyEvent("message.created", { ...stored[0] });
    P.applyEvent("message.created", { id: "a1", role: "assistant", content: "", parts: [] });
    part("a1", { type: "reasoning_delta", id: "reasoning-1", text: "Read it " });
    part("a1", { type: "reasoning_delta", id: "reasoning-1", text: "first." });
    part("a1", { type: "retry", id: "retry", attempt: 1, message: "overloaded", next: Date.now() + 10000 });
    part("a1", read("running"));
    part("a1", { type: "reasoning", id: "reasoning-1", text: "Read it first." });
    part("a1", read("complete", "old body"));
    part("a1", read("complete", "old body"));
    part("a1", read("running"));
    part("a1", { type: "reasoning_delta", id: "reasoning-1", text: " again" });
    part("a1", { type: "text_delta", id: "text-2", text: "Fix" });
    part("a1", { type: "text_delta", id: "text-2", text: "ed." });
    P.applyEvent("message.updated", { message_id: "a1", content: "Fixed." });
    part("a1", { type: "text", id: "text-2", text: "Fixed." });
    part("a1", { type: "text_delta", id: "text-2", text: "." });
    const { parts: _, ...record } = stored[1];
    P.applyEvent("message.updated", { message_id: "a1", message: { ...record, completed_at: null } });
    P.applyEvent("message.completed", { message_id: "a1", message: null });
    part("a1", read("running"));
    P.applyEvent("message.created", { id: "a2", role: "assistant", content: "", parts: [] });
    part("a2", { type: "text_delta", id: "text-1", text: "Let me" });
    part("a2", { type: "tool", id: "running-write-file-b.txt", name: "write_file", state: "running", input: { path: "b.txt" }, file: "b.txt" });
    part("a2", stored[2].parts[0]);
    P.applyEvent("message.completed", { message_id: "a2", message: { ...stored[2] } });
    P.applyEvent("session.idle", { id: P.state.sessionId });
  }, [stored, at]);
  const liveOrders = await screen(page);
  assert.match(liveOrders, /refused the request/);
  assert.doesNotMatch(liveOrders, /overloaded|again|Fixed\.\./);
  await page.route((u) => u.pathname === "/api/sessions/" + session.id, (r) => r.fulfill({ status: 200,
    contentType: "application/json", body: JSON.stringify({ session: { ...session, state: "idle" }, messages: stored, todos: [] }) }));
  await page.reload();
  await settled(page, ["u1", "a1", "a2"]);
  assert.equal(await screen(page), liveOrders, "the awkward orders, live and reloaded");
}
