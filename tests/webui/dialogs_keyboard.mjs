// Every dialog of the interface (the folder picker of a workspace and of a
// new chat, the file picker of a workflow step, the git restore preview) by keyboard alone, in English and in
// Persian: opened with Enter on its opener, focus inside at once, 25 Tabs
// (and Shift+Tabs) never leave it, Escape closes it, and focus is back on
// the opener. The folder picker opens at the folder already in its field.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../../frontend/e2e/lib.mjs";

// Where focus is: inside the open dialog, on the opener, or elsewhere.
const focusIn = (page, dialog) =>
  page.evaluate((sel) => {
    const d = document.querySelector(sel);
    const a = document.activeElement;
    return { open: !!d && d.open, inside: !!d && d.contains(a), tag: a ? a.tagName : "", modal: !!d && d.matches(":modal") };
  }, dialog);

async function walk(page, opener, dialog, what) {
  await page.focus(opener);
  await page.keyboard.press("Enter");
  await page.waitForSelector(dialog + "[open]");
  await eventually(async () => (await focusIn(page, dialog)).inside, what + ": focus inside once open");
  assert.equal((await focusIn(page, dialog)).modal, true, what + " is modal");
  for (const key of ["Tab", "Shift+Tab"])
    for (let i = 0; i < 25; i++) {
      await page.keyboard.press(key);
      const at = await focusIn(page, dialog);
      assert.ok(at.inside, `${what}: ${key} ${i + 1} left the dialog for <${at.tag}>`);
    }
  await page.keyboard.press("Escape");
  await eventually(async () => !(await page.$(dialog)), what + " closed by Escape");
  assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), opener), true,
    what + ": focus back on the opener");
}

export default async function ({ harness, page }) {
  const repo = join(harness.workdir, "repo");
  const deep = join(harness.workdir, "picked", "inner");
  mkdirSync(repo, { recursive: true });
  mkdirSync(join(deep, "child"), { recursive: true });
  const git = (...args) => execFileSync("git", ["-C", repo, "-c", "user.name=E2E", "-c", "user.email=e2e@localhost", ...args], { encoding: "utf8" }).trim();
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.txt"), "one\n");
  git("add", ".");
  git("commit", "-qm", "First");
  writeFileSync(join(repo, "a.txt"), "two\n");
  git("commit", "-qam", "Second");
  const first = git("rev-parse", "HEAD~1");

  await harness.api("POST", "/api/workspaces", { name: "Repo", path: repo });
  for (const lang of ["en", "fa"]) {
    await page.goto(harness.manager + "/#/office");
    if (lang === "fa") {
      await page.waitForSelector("#lang-switch");
      await page.selectOption("#lang-switch", "fa");
      await eventually(async () => (await page.evaluate(() => document.documentElement.lang)) === "fa", "Persian chosen");
    }
    // The folder picker of the new workspace: opens at the typed folder,
    // and what is chosen lands in the field.
    await page.waitForSelector("#new-workspace, #workspace-form");
    if (await page.$("#new-workspace")) await page.click("#new-workspace");
    await page.waitForSelector("#workspace-form .pick-folder");
    await page.fill("#workspace-form input[name=path]", deep);
    await walk(page, "#workspace-form .pick-folder", "dialog.folder-picker", lang + " folder picker");
    await page.focus("#workspace-form .pick-folder");
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog.folder-picker[open] .folder-at");
    assert.equal(await page.textContent("dialog.folder-picker .folder-at"), deep, "opened at the field's folder");
    await page.click("dialog.folder-picker .folders button");
    await eventually(async () => (await page.textContent("dialog.folder-picker .folder-at")) === join(deep, "child"), "into the child");
    await page.click("dialog.folder-picker button.primary");
    await eventually(async () => !(await page.$("dialog.folder-picker")), "closed by the choice");
    assert.equal(await page.inputValue("#workspace-form input[name=path]"), join(deep, "child"));
    // Opened by a click that leaves focus where it was (as in engines where
    // a click does not focus a button): focus still ends on the opener.
    await page.evaluate(() => { document.activeElement?.blur(); document.querySelector("#workspace-form .pick-folder").click(); });
    await page.waitForSelector("dialog.folder-picker[open]");
    await page.keyboard.press("Escape");
    await eventually(async () => !(await page.$("dialog.folder-picker")), "closed");
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelector("#workspace-form .pick-folder")), true,
      "focus on the opener after a click that did not focus it");
    // A field naming no folder opens the picker at home instead.
    await page.fill("#workspace-form input[name=path]", join(harness.workdir, "no-such-folder"));
    await page.click("#workspace-form .pick-folder");
    await page.waitForSelector("dialog.folder-picker[open] .folder-at");
    const home = (await (await page.request.get(harness.manager + "/api/paths/home")).json()).home;
    assert.equal(await page.textContent("dialog.folder-picker .folder-at"), home);
    await page.keyboard.press("Escape");
    await eventually(async () => !(await page.$("dialog.folder-picker")), "closed");

    // The folder picker of a new chat's working folder, opened at the
    // field's folder.
    await page.goto(harness.manager + "/#/");
    await page.waitForSelector("#folder-row:not([hidden]) #pick-chat-folder");
    await page.fill("#folder", deep);
    await walk(page, "#pick-chat-folder", "dialog.folder-picker", lang + " chat's folder picker");

    // The file picker of a workflow's file step, inside the workspace.
    await page.goto(harness.manager + "/#/workflows/graph");
    await page.click('.wf-kind[data-kind="act.file.read"]');
    await page.waitForSelector(".wf-inspector .pick-file:not([disabled])");
    await walk(page, ".wf-inspector .pick-file", "dialog.file-picker", lang + " file picker");

    // The restore preview of the git view.
    await page.goto(harness.manager + "/#/workflows/browser");
    await page.fill("#fb-path", repo);
    await page.press("#fb-path", "Enter");
    await page.waitForSelector(`#git-log li[data-commit="${first}"] .git-restore-ask`);
    await walk(page, `#git-log li[data-commit="${first}"] .git-restore-ask`, "#git-preview", lang + " restore preview");
  }
}
