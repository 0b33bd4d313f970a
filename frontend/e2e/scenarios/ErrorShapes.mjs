// Each way the manager says no reaches the user as its own sentence: a JSON
// "error", "ok": false (also at status 200), the body reader's plain text,
// and a body over the limit that is never sent.
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

export default async function ({ harness, page }) {
  await page.goto(harness.manager + "/#/s/no-such-session");
  // {"error": …} from a screen: the chat of a session that does not exist
  // says so in place of the conversation.
  await eventually(async () => (await page.textContent("#chat-unreadable-text")) === "Session not found", "the session error");
  assert.equal(await page.isVisible("#chat-unreadable"), true);

  // {"ok": false, "error": …} from a screen: the problem report refuses a
  // short subject with the manager's text.
  // Its session is picked from the chats there are, not typed.
  const chat = await harness.api("POST", "/api/sessions", { title: "Broken chat" });
  await page.goto(harness.manager + "/#/help/report");
  await eventually(async () => (await page.$$eval("#report-session option", (l) => l.map((o) => o.value))).includes(chat.id), "the chat offered");
  await page.selectOption("#report-session", chat.id);
  await page.fill("#report-subject", "ab");
  await page.click("#main button[type=submit]");
  await eventually(async () => (await page.textContent(".state-error")) === "subject is required (min 3 chars)", "the report error");

  // The client's reading of the other shapes, against the real manager.
  const outcome = (method, path, body) =>
    page.evaluate(
      ([m, p, b]) => window.PeluNox.call(m, p, { body: b }).then(
        () => ({ ok: true }),
        (e) => ({ kind: e.kind, status: e.status, message: e.message })),
      [method, path, body]);
  assert.deepEqual(await outcome("POST", "/api/pelunox/language", { language: "de" }),
    { kind: "ok-false", status: 200, message: "invalid_language" });
  const plain = await outcome("POST", "/api/sessions", { directory: 5 });
  assert.equal(plain.kind, "text");
  assert.equal(plain.status, 422);
  assert.match(plain.message, /^Failed to deserialize the JSON body.*directory: invalid type/);

  const sent = [];
  page.on("request", (r) => r.url().endsWith("/api/chat") && sent.push(r.url()));
  const big = await outcome("POST", "/api/chat", { session_id: "x", content: "x".repeat(3 * 1024 * 1024) });
  assert.equal(big.kind, "too-large");
  assert.match(big.message, /too large to send/);
  assert.deepEqual(sent, []);
}
