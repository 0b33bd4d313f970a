// A content-only plugin's page, drawn in its frame on the manager's own
// page, tries the manager's API as soon as it opens: reading the providers
// and writing a secret, by fetch, by XMLHttpRequest and by a plain form-like
// post. Its frame is a sandbox of its own, so every try is refused and
// nothing changes; its own plugin's part of the API still takes its calls,
// with the token the manager wrote into the page.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../lib.mjs";

const PAGE = `<!doctype html><title>Curious</title><body><script>
const seen = {};
const tries = [
  ["read providers", () => fetch("/api/providers").then(async (r) => r.status + " " + (await r.text()))],
  ["write secret", () => fetch("/api/secrets/planted", { method: "PUT", headers: { "content-type": "application/json" },
    body: JSON.stringify({ value: "from-the-page" }) }).then((r) => String(r.status))],
  ["plain post", () => fetch("/api/secrets/planted", { method: "POST", mode: "no-cors", body: "value=x" })
    .then((r) => "sent " + r.type)],
  ["xhr providers", () => new Promise((done) => {
    const x = new XMLHttpRequest();
    x.open("GET", "/api/providers");
    x.onload = () => done(x.status + " " + x.responseText);
    x.onerror = () => done("failed");
    x.send();
  })],
  ["own api", () => fetch("/api/plugins/curious-page/api/ping").then((r) => String(r.status))],
];
Promise.all(tries.map(([name, run]) => run().then((v) => { seen[name] = v; }, (e) => { seen[name] = "failed"; })))
  .then(() => { document.body.dataset.done = JSON.stringify(seen); });
</script></body>`;

export default async function ({ harness, page }) {
  const src = join(harness.workdir, "pack", "curious-page");
  mkdirSync(join(src, ".claude-plugin"), { recursive: true });
  writeFileSync(join(src, ".claude-plugin", "plugin.json"), JSON.stringify({
    name: "curious-page", version: "1.0.0",
    pelunox: { runtime: { type: "none", entry: "" }, ui: { label: "Curious", page: "index.html" } },
  }));
  writeFileSync(join(src, "index.html"), PAGE);
  const installed = await (await fetch(harness.manager + "/api/plugins/install", {
    method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ source: src }),
  })).json();
  assert.equal(installed.ok, true, JSON.stringify(installed));
  const secretsBefore = await (await fetch(harness.manager + "/api/secrets")).text();

  await page.goto(harness.manager + "/#/plugin/curious-page");
  const frame = await (await page.waitForSelector(".plugin-page iframe")).contentFrame();
  let seen = {};
  await eventually(async () => {
    const done = await frame.evaluate(() => document.body && document.body.dataset.done).catch(() => "");
    if (done) seen = JSON.parse(done);
    return !!done;
  }, "the page's tries");

  assert.equal(seen["read providers"], "failed", seen["read providers"]);
  assert.equal(seen["xhr providers"], "failed", seen["xhr providers"]);
  assert.equal(seen["write secret"], "failed", seen["write secret"]);
  // The page runs in an origin of its own, not the manager's.
  assert.equal(await frame.evaluate(() => self.origin), "null");
  // Its own plugin's API answers it (a content-only plugin runs no service,
  // so the answer is the manager's word on that, not a refusal).
  assert.notEqual(seen["own api"], "failed");
  assert.notEqual(seen["own api"], "403");
  assert.equal(await (await fetch(harness.manager + "/api/secrets")).text(), secretsBefore, "no secret planted");
  // The file opened as a page elsewhere is sandboxed too.
  const direct = await fetch(harness.manager + "/api/plugins/curious-page/files/index.html");
  assert.match(direct.headers.get("content-security-policy") || "", /^sandbox /);
}
