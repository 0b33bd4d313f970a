// The interface opened as the user opens it: `pelunox web` asks the running
// manager for a one-time link and hands it to the browser through a private
// page (never on the browser's command line), which lands on the interface
// with a key of the page's own and without the link's code in its address. A bookmark opened in a browser without the credential shows
// how to open the interface and nothing of the API; the link works once;
// while the manager runs, no other program serves its port on [::1], so
// that localhost:PORT is the manager's page; Settings -> Guard says so.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { eventually, fetchWithoutCredential } from "../../frontend/e2e/lib.mjs";

export default async function ({ harness, browser, page }) {
  const port = new URL(harness.manager).port;
  // `pelunox web` of the manager's user, with a "browser" that writes down
  // what it was given, the page it was given and that page's mode.
  const opened = join(harness.workdir, "opened.txt");
  const handed = join(harness.workdir, "handed.html");
  const fakeBrowser = join(harness.workdir, "browser.sh");
  writeFileSync(fakeBrowser, `#!/bin/sh
f="\${1#file://}"
echo "$(stat -c %a "$f") $(stat -c %a "$(dirname "$f")")" > '${opened}.modes'
cp "$f" '${handed}'
printf '%s' "$1" > '${opened}'
`);
  chmodSync(fakeBrowser, 0o755);
  const runtime = join(harness.workdir, "run");
  mkdirSync(runtime, { mode: 0o700, recursive: true });
  const env = {
    PATH: process.env.PATH,
    HOME: join(harness.workdir, "home"),
    XDG_DATA_HOME: join(harness.workdir, "xdg"),
    XDG_RUNTIME_DIR: runtime,
    PELUNOX_DATA_DIR: join(harness.workdir, "data"),
    BROWSER: fakeBrowser,
  };
  const web = spawn(harness.program, ["web", "--port", port], { env, stdio: "ignore" });
  const ended = new Promise((resolve) => web.on("exit", resolve));
  let given;
  try {
    await eventually(() => existsSync(opened) && readFileSync(opened, "utf8"), "pelunox web opening a link");
    given = readFileSync(opened, "utf8");
  } finally {
    web.kill("SIGINT");
  }
  // The browser's command line names a page of the user's private runtime
  // folder, readable by the user alone; the link with its code is inside.
  const pagePath = given.slice("file://".length);
  assert.match(given, new RegExp(`^file://${runtime.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/pelunox/open-[A-Za-z0-9]{6}\\.html$`));
  assert.doesNotMatch(given, /code/);
  assert.equal(readFileSync(opened + ".modes", "utf8").trim(), "600 700");
  const link = /location\.replace\("([^"]+)"\)/.exec(readFileSync(handed, "utf8"))?.[1];
  assert.match(link, new RegExp(`^http://127\\.0\\.0\\.1:${port}/open\\?code=[0-9a-f]{48}$`));
  // It goes when `pelunox web` ends.
  await ended;
  await eventually(() => !existsSync(pagePath), "the page removed");

  // A browser without the credential: the bookmark says how to open it.
  const stranger = await browser.newContext();
  try {
    const bookmark = await stranger.newPage();
    const answer = await bookmark.goto(harness.manager + "/");
    assert.equal(answer.status(), 401);
    assert.match(await bookmark.textContent("main"), /pelunox web/);
    assert.equal(await bookmark.evaluate(async () => (await fetch("/api/sessions")).status), 401);

    // The page handed to the browser opens the interface there, once.
    await bookmark.goto(pathToFileURL(handed).href);
    await bookmark.waitForURL(harness.manager + "/");
    assert.equal(bookmark.url(), harness.manager + "/");
    await bookmark.waitForSelector("#lang-switch");
    assert.equal(await bookmark.evaluate(async () => (await fetch("/api/sessions")).status), 200);
    await bookmark.reload();
    await bookmark.waitForSelector("#lang-switch");
    const cookies = await stranger.cookies(harness.manager);
    const held = cookies.find((c) => c.name === `pelunox_page_${port}`);
    // A key of the page's own, kept for the browser's session only.
    assert.ok(held && held.httpOnly && held.sameSite === "Strict" && held.expires === -1, JSON.stringify(cookies));
    assert.notEqual(held.value, harness.tokens[harness.manager]);
    assert.ok(!cookies.some((c) => c.value.includes(harness.tokens[harness.manager])), JSON.stringify(cookies));
    assert.equal(await bookmark.evaluate(() => document.cookie.includes("pelunox_")), false);

    const again = await (await stranger.newPage()).goto(link);
    assert.equal(again.status(), 401);
  } finally {
    await stranger.close();
  }

  // The scenario's own page holds the credential as every scenario's does;
  // Settings -> Guard says what the credential is.
  await page.goto(harness.manager + "/#/settings/guard");
  const said = await (await page.waitForSelector("#guard-credential")).textContent();
  assert.match(said, /only those who hold this user's credential \(~\/\.config\/pelunox\/api\.token/);
  assert.match(said, /pelunox web/);

  // Another program cannot take [::1] on the manager's port while it runs,
  // so localhost:PORT answers with the manager's page.
  const impostor = createServer((s) => s.end("HTTP/1.1 200 OK\r\ncontent-length: 8\r\n\r\nimpostor"));
  const bound = await new Promise((resolve) => {
    impostor.once("error", (e) => resolve(e.code));
    impostor.listen({ host: "::1", port: Number(port) }, () => resolve("listening"));
  });
  impostor.close();
  assert.equal(bound, "EADDRINUSE");
  const local = await browser.newContext();
  try {
    const there = await local.newPage();
    await there.goto(`http://localhost:${port}/`);
    assert.doesNotMatch(await there.content(), /impostor/);
    assert.match(await there.textContent("main"), /pelunox web/);
  } finally {
    await local.close();
  }
  const direct = await fetchWithoutCredential(`http://[::1]:${port}/api/sessions`);
  assert.equal(direct.status, 401);
}
