// A workspace on a folder with a two-step workflow published and run once
// (a start on demand, then a file written): what the run and designer
// screens of several scenarios show.
import assert from "node:assert/strict";

export async function workflowRun(harness, folder, id) {
  const space = await harness.api("POST", "/api/workspaces", { name: "Office", path: folder });
  const wid = space.id ?? space.workspace?.id;
  const wf = {
    id, name: id[0].toUpperCase() + id.slice(1),
    nodes: [
      { id: "go", kind: "start.on_demand", routes: ["done"], extra: {} },
      { id: "write", kind: "act.file.write", routes: ["done"], extra: { path: id + ".txt", content: "hi" } },
    ],
    edges: [{ from: "go", to: "write", route: "done" }],
  };
  assert.equal((await harness.api("POST", `/api/workspaces/${wid}/workflows`, wf)).ok, true);
  assert.equal((await harness.api("POST", `/api/workspaces/${wid}/workflows/${id}/publish`)).ok, true);
  const run = await harness.api("POST", `/api/workspaces/${wid}/workflows/${id}/trigger`, { trigger: "on_demand", input: {} });
  assert.ok(run.run_id, JSON.stringify(run));
  return { wid, rid: run.run_id };
}
