// A run that pauses at a wait: started from the designer, it turns to
// "waiting" live with the node and the deadline it waits for, and its page
// says what would continue it. (No route answers a wait by hand: a reply
// comes through a channel, a delay runs out.)
import assert from "node:assert/strict";
import { eventually } from "../../frontend/e2e/lib.mjs";

export default async function ({ harness, page }) {
  const space = await harness.api("POST", "/api/workspaces", { name: "Office", path: harness.workdir });
  const wid = space.id ?? space.workspace?.id;
  const wf = {
    id: "later", name: "Later",
    nodes: [
      { id: "go", kind: "start.on_demand", routes: ["done"], extra: {} },
      { id: "pause", kind: "wait.delay", label: "An hour", routes: ["done"], extra: { delay_secs: 3600 } },
      { id: "note", kind: "act.file.write", routes: ["done"], extra: { path: "later.txt", content: "later" } },
    ],
    edges: [{ from: "go", to: "pause", route: "done" }, { from: "pause", to: "note", route: "done" }],
  };
  assert.equal((await harness.api("POST", `/api/workspaces/${wid}/workflows`, wf)).ok, true);
  assert.equal((await harness.api("POST", `/api/workspaces/${wid}/workflows/later/publish`)).ok, true);

  await page.goto(harness.manager + `/#/workflows/w/${wid}/later`);
  await page.waitForSelector("#wf-run:not([disabled])");
  await eventually(async () => /No runs yet/.test(await page.textContent(".wf-runs")), "no runs yet");
  await page.click("#wf-run");
  const row = "#wf-run-list tr[data-run]";
  await eventually(async () => (await page.getAttribute(row, "data-status")) === "waiting", "the run waiting", 60000);
  assert.match(await page.textContent(row), /at An hour until \u2068\d{1,2} \w{3} \d{4}, \d\d:\d\d\u2069/);

  await page.click(`${row} a`);
  await page.waitForSelector('#run-detail[data-status="waiting"]');
  assert.match(await page.textContent("#run-waiting"), /Waiting at pause\. It waits 3600 seconds\./);
  assert.deepEqual(await page.$$eval("#run-detail .hops > li", (l) => l.map((x) => x.dataset.node)), ["go", "pause"]);
}
