// The interface opened as the user opens it: `pelunox web` asks the running
// manager for a one-time link and hands it to the browser, which lands on
// the interface with the user's credential and without the link's code in
// its address. A bookmark opened in a browser without the credential shows
// how to open the interface and nothing of the API; the link works once;
// while the manager runs, no other program serves its port on [::1], so
// that localhost:PORT is the manager's page; Settings -> Guard says so.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { eventually, fetchWithoutCredential } from "../../frontend/e2e/lib.mjs";

export default async function ({ harness, browser, page }) {
  const port = new URL(harness.manager).port;
  // `pelunox web` of the manager's user, with a "browser" that writes down
  // the address it was given.
  const opened = join(harness.workdir, "opened.txt");
  const fakeBrowser = join(harness.workdir, "browser.sh");
  writeFileSync(fakeBrowser, `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`);
  chmodSync(fakeBrowser, 0o755);
  const env = {
    PATH: process.env.PATH,
    HOME: join(harness.workdir, "home"),
    XDG_DATA_HOME: join(harness.workdir, "xdg"),
    PELUNOX_DATA_DIR: join(harness.workdir, "data"),
    BROWSER: fakeBrowser,
  };
  const web = spawn(harness.program, ["web", "--port", port], { env, stdio: "ignore" });
  let link;
  try {
    await eventually(() => existsSync(opened) && readFileSync(opened, "utf8"), "pelunox web opening a link");
    link = readFileSync(opened, "utf8");
  } finally {
    web.kill("SIGINT");
  }
  assert.match(link, new RegExp(`^http://127\\.0\\.0\\.1:${port}/open\\?code=[0-9a-f]{48}$`));

  // A browser without the credential: the bookmark says how to open it.
  const stranger = await browser.newContext();
  try {
    const bookmark = await stranger.newPage();
    const answer = await bookmark.goto(harness.manager + "/");
    assert.equal(answer.status(), 401);
    assert.match(await bookmark.textContent("main"), /pelunox web/);
    assert.equal(await bookmark.evaluate(async () => (await fetch("/api/sessions")).status), 401);

    // The link opens the interface there, once.
    await bookmark.goto(link);
    assert.equal(bookmark.url(), harness.manager + "/");
    await bookmark.waitForSelector("#lang-switch");
    assert.equal(await bookmark.evaluate(async () => (await fetch("/api/sessions")).status), 200);
    await bookmark.reload();
    await bookmark.waitForSelector("#lang-switch");
    const cookies = await stranger.cookies(harness.manager);
    const held = cookies.find((c) => c.name === `pelunox_page_${port}`);
    assert.ok(held && held.httpOnly && held.sameSite === "Strict", JSON.stringify(cookies));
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
