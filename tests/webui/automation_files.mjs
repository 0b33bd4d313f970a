// The file browser on a real git repository: a file opened, edited and
// saved (checked on disk), its diff against HEAD, the working-folder
// status, a restore to the first commit after its preview (refused while
// uncommitted work would be overwritten; checked against git itself), and a delete that asks first and does nothing when refused.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../../frontend/e2e/lib.mjs";

export default async function ({ harness, page }) {
  const repo = join(harness.workdir, "repo");
  mkdirSync(repo, { recursive: true });
  const git = (...args) => execFileSync("git", ["-C", repo, "-c", "user.name=E2E", "-c", "user.email=e2e@localhost", ...args], { encoding: "utf8" }).trim();
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "notes.txt"), "one\n");
  writeFileSync(join(repo, "scratch.txt"), "scratch\n");
  git("add", ".");
  git("commit", "-qm", "First notes");
  const first = git("rev-parse", "HEAD");
  writeFileSync(join(repo, "notes.txt"), "one\ntwo\n");
  git("commit", "-qam", "Second line");

  const answers = [];
  page.on("dialog", (d) => (answers.length ? (answers.shift() ? d.accept() : d.dismiss()) : d.dismiss()));

  await page.goto(harness.manager + "/#/workflows/browser");
  await page.fill("#fb-path", repo);
  await page.press("#fb-path", "Enter");
  await page.waitForSelector('.fb-row[data-name="notes.txt"]');
  assert.deepEqual(await page.$$eval(".fb-row", (r) => r.map((x) => x.dataset.name)), [".git", "notes.txt", "scratch.txt"]);
  await page.waitForSelector("#git-log li[data-commit]");
  assert.equal(await page.$$eval("#git-log li[data-commit]", (l) => l.length), 2);
  await eventually(async () => /Nothing changed since the last commit/.test(await page.textContent("#git-view")), "a clean status");

  await page.click('.fb-row[data-name="notes.txt"] button.name');
  await page.waitForSelector("#fb-text");
  assert.equal(await page.inputValue("#fb-text"), "one\ntwo\n");
  await page.fill("#fb-text", "one\ntwo\nthree\n");
  await page.click("#fb-save");
  await eventually(() => readFileSync(join(repo, "notes.txt"), "utf8") === "one\ntwo\nthree\n", "the file saved");
  assert.equal(git("status", "--porcelain"), "M notes.txt");

  await page.click("#fb-diff");
  await page.waitForSelector("#fb-diff-text");
  const added = await page.$$eval("#fb-diff-text .add", (l) => l.map((x) => x.textContent));
  assert.deepEqual(added, ["+three"]);
  await eventually(async () => (await page.$$eval("#git-status li", (l) => l.map((x) => x.textContent))).join() === "M notes.txt", "the status shown");

  // Back to the first commit: the preview names what would be lost.
  // (The manager answers an empty list of uncommitted changes when it
  // could not build the working tree, which happens while the folder is
  // being read for the status at the same moment: the preview is asked
  // again until it names them.)
  await eventually(async () => {
    if (await page.$("#git-preview")) await page.click("#git-preview .git-cancel");
    await page.click(`#git-log li[data-commit="${first}"] .git-restore-ask`);
    await page.waitForSelector("#git-preview");
    return (await page.$$eval("#git-preview-dirty li", (l) => l.map((x) => x.dataset.rel))).join() === "notes.txt";
  }, "the preview naming the uncommitted change");
  assert.match(await page.textContent("#git-preview"), /1 later commit will be undone/);
  assert.deepEqual(await page.$$eval("#git-preview-lost li", (l) => l.map((x) => x.dataset.rel)), ["notes.txt"]);
  // Uncommitted work is never overwritten: the refusal is shown as given.
  await page.click("#git-restore");
  await eventually(async () => /uncommitted changes in: notes\.txt/.test(await page.textContent("#git-preview [role=alert]")), "the refusal in the dialog");
  assert.equal(readFileSync(join(repo, "notes.txt"), "utf8"), "one\ntwo\nthree\n");

  git("commit", "-qam", "Third line");
  const head = git("rev-parse", "HEAD");
  await page.click("#git-preview button:not(.primary)");
  await eventually(async () => (await page.$$("#git-log li[data-commit]")).length === 3, "the new commit listed");
  await page.click(`#git-log li[data-commit="${first}"] .git-restore-ask`);
  await eventually(async () => /2 later commits/.test(await page.textContent("#git-preview")), "the second preview");
  assert.equal(await page.$$eval("#git-preview-dirty li", (l) => l.length), 0);
  await page.click("#git-restore");
  await eventually(() => readFileSync(join(repo, "notes.txt"), "utf8") === git("show", `${first}:notes.txt`) + "\n", "the folder restored");
  assert.equal(git("rev-parse", "HEAD"), head, "a restore keeps HEAD where it was");
  await eventually(async () => (await page.inputValue("#fb-text")) === "one\n", "the editor shows the restored file");

  // Delete asks first: refused, the file stays; accepted, it goes.
  await page.click('.fb-row[data-name="scratch.txt"] button.name');
  answers.push(false);
  await page.click("#fb-delete");
  assert.ok(existsSync(join(repo, "scratch.txt")));
  answers.push(true);
  await page.click("#fb-delete");
  await eventually(() => !existsSync(join(repo, "scratch.txt")), "the file deleted");
  await eventually(async () => (await page.$$('.fb-row[data-name="scratch.txt"]')).length === 0, "the listing without it");

  // A folder that is not there: the manager says so with a 404, and the
  // page shows that sentence in place of the folder and the file before.
  await page.click('.fb-row[data-name="notes.txt"] button.name');
  await page.waitForSelector("#fb-text");
  const gone = join(repo, "no-such-folder");
  const answer = await fetch(harness.manager + "/api/fs/list?path=" + encodeURIComponent(gone));
  assert.equal(answer.status, 404);
  await page.fill("#fb-path", gone);
  await page.press("#fb-path", "Enter");
  await eventually(async () => /cannot read folder: No such file or directory/.test(await page.textContent("main .fb")), "the sentence shown");
  assert.equal(await page.locator("#fb-text").count(), 0, "the file before is no longer shown");
  assert.equal(await page.locator(".fb-row").count(), 0, "nor the rows of the folder before");
}
