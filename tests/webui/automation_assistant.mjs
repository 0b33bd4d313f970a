// The workflow assistant: a request in plain words, the scripted model's
// graph (designed, described, checked by the verifier) shown with its check
// result, taken into the Graph tab, reviewed there and published.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../../frontend/e2e/lib.mjs";

// Each answer goes to the model call it is meant for (the manager's own
// probes of the new models pass by).
const say = (h, when, answer) => h.command("text " + JSON.stringify({ when, answer }));

export default async function ({ harness, page }) {
  await addProvider(harness);
  const space = await harness.api("POST", "/api/workspaces", { name: "Office", path: harness.workdir });
  const wid = space.id ?? space.workspace?.id;
  await harness.api("POST", "/api/staff", { name: "writer", title: "Writer" });

  const graph = {
    id: "daily-digest", name: "Daily digest",
    nodes: [
      { id: "every_morning", kind: "start.schedule", routes: ["done"], extra: { cron: "0 8 * * *" } },
      { id: "summarise", kind: "act.agent", label: "Summarise the news", routes: ["done"], extra: { staff: "writer", task: "Summarise yesterday." } },
      { id: "save", kind: "act.file.write", routes: ["done"], extra: { path: "digest.md", content: "${summarise.result}" } },
    ],
    edges: [{ from: "every_morning", to: "summarise", route: "done" }, { from: "summarise", to: "save", route: "done" }],
  };
  await say(harness, "Every morning at eight", "Here it is:\n```json\n" + JSON.stringify({ reply: "A digest every morning at eight, saved to digest.md.", workflow: graph }) + "\n```");
  await say(harness, "digest.md", "Every morning at 08:00 the writer summarises yesterday and the summary is saved to digest.md.");
  await say(harness, "GRAPH SUMMARY", JSON.stringify({ match: true, reason: "does what was asked" }));

  // The page's first read of the workspace list fails as if the manager
  // were out of reach for a moment: the page reads it again.
  let reads = 0;
  await page.route((url) => url.pathname === "/api/workspaces", (route) => (reads++ ? route.continue() : route.abort()));
  await page.goto(harness.manager + "/#/workflows/graph");
  // The page chooses the only workspace once it has read the list; asked
  // before that, the assistant rightly says to choose one first.
  await eventually(async () => (await page.inputValue("#wf-workspace")) === wid, "the workspace chosen");
  assert.ok(reads >= 2, "the list read again after its first read failed");
  await page.fill("#wf-assistant-input", "Every morning at eight, have the writer summarise yesterday into digest.md");
  await page.click(".wf-assistant button[type=submit]");
  await page.waitForSelector("#wf-proposal", { timeout: 60000 });
  assert.equal(await page.getAttribute("#wf-proposal", "data-verified"), "true");
  assert.match(await page.textContent("#wf-assistant-log"), /A digest every morning at eight/);
  assert.match(await page.textContent("#wf-proposal"), /“Daily digest” with 3 nodes/);
  assert.deepEqual((await harness.api("GET", `/api/workspaces/${wid}/workflow-drafts`)).drafts, [], "the assistant stores nothing");

  await page.click("#wf-proposal-use");
  await eventually(async () => (await page.$$eval("#wf-nodes li", (l) => l.map((x) => x.dataset.node))).join() === "every_morning,summarise,save", "the graph in the Graph tab");
  assert.equal(await page.inputValue("#wf-id"), "daily-digest");
  // Reviewed: the agent step opened and its task read before publishing.
  await page.click('#wf-nodes li[data-node="summarise"] button');
  assert.equal(await page.inputValue('.wf-inspector [data-setting="task"]'), "Summarise yesterday.");
  await page.click("#wf-publish");
  await eventually(async () => /Published as version/.test((await page.textContent("#wf-note")) || ""), "published");

  const listed = await harness.api("GET", `/api/workspaces/${wid}/workflows`);
  assert.deepEqual(listed.workflows.map((w) => [w.workflow.id, w.workflow.nodes.length]), [["daily-digest", 3]]);
  await page.goto(harness.manager + "/#/workflows");
  await page.waitForSelector('#workflow-list li[data-id="daily-digest"]');
  assert.match(await page.textContent('#workflow-list li[data-id="daily-digest"]'), /version [0-9a-f]{12}/);
}
