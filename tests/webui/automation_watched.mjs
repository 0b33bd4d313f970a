// "Files & Folders": a folder watched from the page (a relative path is
// refused by the form before anything is stored), a published workflow
// that starts on it, and a file dropped into the folder starting a run that
// the runs page shows without a reload.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../../frontend/e2e/lib.mjs";

export default async function ({ harness, page }) {
  const space = await harness.api("POST", "/api/workspaces", { name: "Office", path: harness.workdir });
  const wid = space.id ?? space.workspace?.id;
  const inbox = join(harness.workdir, "inbox");
  mkdirSync(inbox, { recursive: true });

  await page.goto(harness.manager + "/#/workflows/files");
  await page.waitForSelector("#watch-new");
  // The button shows before the list has loaded.
  await eventually(async () => /No file or folder is watched/.test(await page.textContent("main")), "the empty list");
  await page.click("#watch-new");
  await page.fill('#watch-form [name="title"]', "Inbox");
  await page.fill('#watch-form [name="path"]', "inbox");
  assert.match(await page.textContent("#watch-path-problem"), /full path/);
  await page.click("#watch-save");
  await eventually(async () => /full path/.test(await page.textContent(".alert, [role=alert]")), "the refusal shown");
  assert.deepEqual((await harness.api("GET", "/api/fs-inputs")).inputs, []);

  await page.fill('#watch-form [name="path"]', inbox);
  await page.fill('#watch-form [name="interval_secs"]', "1");
  await page.click("#watch-save");
  await page.waitForSelector("#watch-list li[data-id]");
  const watcher = await page.getAttribute("#watch-list li[data-id]", "data-id");
  const stored = (await harness.api("GET", "/api/fs-inputs")).inputs;
  assert.equal(stored.length, 1);
  assert.equal(stored[0].path, inbox);
  assert.equal(stored[0].interval_secs, 1);
  assert.equal(stored[0].workspace, wid);

  const wf = {
    id: "on-inbox", name: "On inbox",
    nodes: [
      { id: "seen", kind: "start.fs_input", routes: ["done"], extra: { fs_input: watcher } },
      { id: "log", kind: "act.file.append", routes: ["done"], extra: { path: "seen.log", content: "${path}\n" } },
    ],
    edges: [{ from: "seen", to: "log", route: "done" }],
  };
  const made = await harness.api("POST", `/api/workspaces/${wid}/workflows`, wf);
  assert.equal(made.ok, true, JSON.stringify(made));
  const published = await harness.api("POST", `/api/workspaces/${wid}/workflows/on-inbox/publish`);
  assert.equal(published.ok, true, JSON.stringify(published));

  await page.goto(harness.manager + "/#/workflows/runs");
  await eventually(async () => /No runs yet/.test(await page.textContent("main")), "the empty runs page");
  const loads = [];
  page.on("framenavigated", (f) => f === page.mainFrame() && loads.push(f.url()));
  // A watcher's first look is a silent baseline, with nothing to show when
  // it was taken: a file is dropped again (a fresh name, every two seconds)
  // until the first run shows.
  const row = '#run-list tr[data-run]';
  let dropped = 0, last = 0;
  await eventually(async () => {
    if (Date.now() - last > 2000) {
      writeFileSync(join(inbox, `invoice-${++dropped}.txt`), "total 12\n");
      last = Date.now();
    }
    return (await page.$$(row)).length > 0;
  }, "a run started by the dropped file", 60000);
  await eventually(async () => (await page.getAttribute(row, "data-status")) === "success", "the run done", 60000);
  assert.match(await page.textContent(row), /On inbox/);
  assert.match(await page.textContent(row), /fs_input/);
  assert.deepEqual(loads, [], "no reload");

  // The watcher shows what it saw last.
  await page.goto(harness.manager + "/#/workflows/files");
  await eventually(async () => /invoice-\d+\.txt/.test(await page.textContent(`#watch-list li[data-id="${watcher}"] .last-event`)), "the last event");
}
