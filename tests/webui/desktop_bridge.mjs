// The desktop window's bridge (the script src/desktop/window.cpp gives its
// page), run against a real manager: the page's calls and event streams
// carry a key of the page's own that the window asks for once, never the
// user's token; a window that could not get one asks again at the next
// call; once the manager has started again, the key is refused and the
// stream ends for good (the page then says to open it again).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { fetchWithoutCredential } from "../../frontend/e2e/lib.mjs";

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../src/desktop/window.cpp"), "utf8");
const bridge = /R"JS\(([\s\S]*?)\)JS"/.exec(source)[1];

export default async function ({ harness }) {
  const token = harness.tokens[harness.manager];
  // The window's side: the page's calls as the manager gets them, and the
  // "page_key" command as the window answers it (a one-time link of the
  // manager's, asked for with the user's token, turned into the page's key).
  const sent = [];
  const asked = [];
  let refuseKey = true;
  const window = {
    fetch(url, init = {}) {
      const to = String(url).replace("http://127.0.0.1:8090", harness.manager);
      sent.push({ url: to, authorization: new Headers(init.headers).get("authorization") });
      return fetchWithoutCredential(to, init);
    },
    webkit: { messageHandlers: { pelunox: { async postMessage(m) {
      asked.push(m.cmd);
      if (m.cmd !== "page_key") return null;
      if (refuseKey) throw "the manager on 127.0.0.1:8090 gave this window no key";
      const link = (await (await fetch(harness.manager + "/api/open-link", { method: "POST" })).json()).url;
      const opened = await fetchWithoutCredential(link, { redirect: "manual" });
      return /pelunox_page_\d+=([0-9a-f]{64})/.exec(opened.headers.get("set-cookie"))[1];
    } } } },
  };
  new Function("window", bridge)(window);
  assert.equal(window.__PELUNOX__.desktop, true);

  // No key to be had (the manager still starting): the call fails as an
  // unreachable manager's does, and the next one asks again.
  await assert.rejects(window.fetch("/api/sessions"), TypeError);
  assert.equal(sent.length, 0);
  refuseKey = false;
  const answers = await Promise.all(["/api/sessions", "/api/settings/modules", "/api/sessions"].map((p) => window.fetch(p)));
  assert.deepEqual(answers.map((a) => a.status), [200, 200, 200]);
  assert.deepEqual(asked, ["page_key", "page_key"]);
  const keys = new Set(sent.map((s) => s.authorization));
  assert.equal(keys.size, 1, JSON.stringify(sent));
  const [key] = keys;
  assert.match(key, /^Bearer [0-9a-f]{64}$/);
  assert.notEqual(key, "Bearer " + token);
  // An address outside the API (a file of the interface's) goes as it is,
  // without the key.
  await window.fetch("/index.html").catch(() => {});
  assert.deepEqual(sent.at(-1), { url: "/index.html", authorization: null });

  // The event stream, with the same key.
  const events = new window.EventSource("/api/events");
  const opened = new Promise((resolve) => { events.onopen = resolve; });
  const ended = new Promise((resolve) => { events.onerror = () => resolve(events.readyState); });
  await opened;
  assert.equal(sent.at(-1).url, harness.manager + "/api/events");
  assert.equal(sent.at(-1).authorization, key);

  // The manager started again knows the key no more: the stream ends for
  // good and a call is refused as the page's credential.
  await harness.command("restart", { reopen: false });
  assert.equal(await ended, 2);
  const again = new window.EventSource("/api/events");
  assert.equal(await new Promise((resolve) => { again.onerror = () => resolve(again.readyState); }), 2);
  const refused = await window.fetch("/api/sessions");
  assert.equal(refused.status, 401);
  assert.equal(asked.filter((c) => c === "page_key").length, 2);

  // The window's "Open again" reaches the window.
  await window.__PELUNOX__.invoke("reopen_interface");
  assert.equal(asked.at(-1), "reopen_interface");
}
