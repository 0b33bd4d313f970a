// A workflow drawn from the page: a start, an agent step, a condition and a
// file write. The first publish fails the check and the message lands on
// the agent node it names; once fixed it publishes, runs on the scripted
// model, and the run is followed live to "success" with the file written
// where the workflow said, then read back step by step on the run's page.
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { addProvider, eventually } from "../../frontend/e2e/lib.mjs";

export async function drawNode(page, kind, settings = {}) {
  const before = await page.$$eval("#wf-nodes li", (l) => l.length);
  await page.click(`.wf-kind[data-kind="${kind}"]`);
  await eventually(async () => (await page.$$eval("#wf-nodes li", (l) => l.length)) === before + 1, `the ${kind} node added`);
  const id = await page.getAttribute(".wf-inspector", "data-node");
  for (const [key, value] of Object.entries(settings)) await page.fill(`.wf-inspector [data-setting="${key}"]`, value);
  return id;
}

export async function connect(page, from, route, to) {
  await page.click(`#wf-nodes li[data-node="${from}"] button`);
  await page.waitForSelector(`.wf-inspector[data-node="${from}"]`);
  await page.selectOption("#wf-edge-route", route);
  await page.selectOption("#wf-edge-target", to);
  await page.click("#wf-edge-add");
  await page.waitForSelector(`.wf-inspector [data-edge="${from}-${route}-${to}"]`);
}

// The canvas' own view of a node (the drawing library's element).
export const drawn = (page, id) => page.evaluate((id) => {
  const n = document.getElementById("wf-canvas").cy.getElementById(id);
  return n.empty() ? null : { error: n.hasClass("error"), x: n.position("x"), y: n.position("y") };
}, id);

export default async function ({ harness, context, page }) {
  await addProvider(harness);
  const space = await harness.api("POST", "/api/workspaces", { name: "Office", path: harness.workdir });
  const wid = space.id ?? space.workspace?.id;
  const staff = await harness.api("POST", "/api/staff", { name: "writer", title: "Writer" });
  assert.ok(!staff.error, JSON.stringify(staff));

  await page.goto(harness.manager + "/#/workflows/graph");
  // The id is made from the name.
  await page.fill("#wf-name", "Morning note");
  assert.equal(await page.inputValue("#wf-id"), "morning-note");
  const start = await drawNode(page, "start.on_demand");
  const agent = await drawNode(page, "act.agent", { task: "Write one line for the morning note." });
  const check = await drawNode(page, "route.condition", { field: `${agent}.result`, pattern: "morning" });
  const write = await drawNode(page, "act.file.write", { path: "notes/morning.txt", content: `\${${agent}.result}` });
  await connect(page, start, "done", agent);
  await connect(page, agent, "done", check);
  await connect(page, check, "in", write);

  // Laid out left to right along the edges, once the canvas has drawn the
  // last one (it follows the editor's list of edges a frame or more later).
  await eventually(async () => {
    const [a, b, c, d] = await Promise.all([start, agent, check, write].map((id) => drawn(page, id)));
    return a && b && c && d && a.x < b.x && b.x < c.x && c.x < d.x;
  }, "the nodes laid out left to right along the edges");

  // No staff on the agent step: the check refuses, on that node.
  await page.click("#wf-publish");
  await page.waitForSelector(`#wf-nodes li[data-node="${agent}"] .node-error`);
  const said = await page.textContent(`#wf-nodes li[data-node="${agent}"] .node-error`);
  assert.equal(said, `node '${agent}' references unknown staff ''`);
  assert.equal((await drawn(page, agent)).error, true);
  assert.equal((await drawn(page, write)).error, false);
  assert.equal(await page.getAttribute(".wf-inspector", "data-node"), agent, "the refused node is opened");
  assert.match(await page.textContent(".wf-inspector .wf-node-errors"), /unknown staff/);
  assert.equal(await page.$$eval("#wf-nodes li.has-error", (l) => l.length), 1);

  // The staff member is picked from the members there are, and the palette
  // and the inspector name the kinds in words.
  const offered = await page.$$eval('.wf-inspector select[data-setting="staff"] option', (l) => l.map((o) => o.value));
  assert.ok(offered.includes("writer"), JSON.stringify(offered));
  assert.equal(await page.textContent('.wf-kind[data-kind="act.file.append"]'), "Add to a file");
  assert.match(await page.textContent("#wf-inspector-title"), /Ask a staff member/);
  await page.selectOption('.wf-inspector select[data-setting="staff"]', "writer");
  await page.click("#wf-publish");
  await eventually(async () => /Published as version/.test((await page.textContent("#wf-note")) || ""), "published");
  assert.equal(await page.$$eval("#wf-nodes .node-error", (l) => l.length), 0);
  assert.equal((await drawn(page, agent)).error, false);
  assert.match(await page.evaluate(() => location.hash), /#\/workflows\/w\/[^/]+\/morning-note$/);

  // The dry run traces the draft without running it.
  await page.click("#wf-dry-run");
  await page.waitForSelector("#wf-trace li");
  const trace = await page.$$eval("#wf-trace li", (l) => l.map((x) => x.textContent));
  // (Simulated, the agent step says nothing of the morning, so the
  // condition leaves by "out" and the write is not reached.)
  assert.deepEqual(trace.map((l) => l.split(" ")[0]), [start, agent, check], JSON.stringify(trace));
  assert.ok(!existsSync(join(harness.workdir, "notes", "morning.txt")), "a dry run writes nothing");

  const chunk = (delta) => ({ choices: [{ index: 0, delta }] });
  const final = (answer) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
    function: { name: "final_answer", arguments: JSON.stringify({ answer }) } }] });
  await harness.command("step " + JSON.stringify({ sse: [chunk({ content: "Good morning, the coffee is on." }), final("Good morning, the coffee is on.")] }));

  await page.click("#wf-run");
  const row = "#wf-run-list tr[data-run]";
  await page.waitForSelector(row);
  await eventually(async () => (await page.getAttribute(row, "data-status")) === "success", "the run followed to success", 60000);
  const rid = await page.getAttribute(row, "data-run");
  const file = join(harness.workdir, "notes", "morning.txt");
  assert.ok(existsSync(file), "the file the workflow writes");
  assert.match(readFileSync(file, "utf8"), /Good morning/);

  // The run's page: each node with what it gave back.
  await page.click(`${row} a`);
  await page.waitForSelector('#run-detail[data-status="success"]');
  const hops = await page.$$eval("#run-detail .hops > li", (l) => l.map((li) => li.dataset.node));
  assert.deepEqual(hops, [start, agent, check, write]);
  assert.match(await page.textContent(`.hops li[data-node="${agent}"] .node-output`), /Good morning/);
  assert.equal(await page.textContent("#run-title"), `morning-note · ${rid}`);

  // A workflow too large to read whole opens at its own size on its start
  // and takes in the rest over the next frames: in the end every node and
  // edge is drawn, a node's errors mark it wherever it was taken in, and
  // the list under the drawing names every node.
  const nodes = [{ id: "s", kind: "start.on_demand", routes: ["done"], extra: {} }];
  const edges = [];
  for (let i = 1; i < 150; i++) {
    nodes.push({ id: "n" + i, kind: "act.notify", label: "Step " + i, routes: ["done"], extra: {} });
    edges.push({ from: i === 1 ? "s" : "n" + Math.floor(i / 2), to: "n" + i, route: "done" });
  }
  assert.equal((await harness.api("POST", `/api/workspaces/${wid}/workflows`, { id: "wide", name: "Wide", nodes, edges })).ok, true);
  await page.goto(harness.manager + `/#/workflows/w/${wid}/wide`);
  await page.waitForSelector('#wf-canvas[data-complete="true"]', { timeout: 30000 });
  const whole = await page.evaluate(() => {
    const cy = document.getElementById("wf-canvas").cy;
    const start = cy.getElementById("s").renderedPosition();
    return { nodes: cy.nodes().not(".port").length, edges: cy.edges().length, zoom: cy.zoom(), startLeft: start.x < 200 };
  });
  assert.deepEqual(whole, { nodes: 150, edges: 149, zoom: 1, startLeft: true });
  await eventually(async () => (await page.$$eval("#wf-nodes li", (l) => l.length)) === 150, "every node listed");
  // The drawing follows the list's choice once the page has drawn it.
  await page.click('#wf-nodes li[data-node="n149"] button');
  await eventually(async () => page.evaluate(() => document.getElementById("wf-canvas").cy.getElementById("n149").selected()),
                   "the node picked in the list is selected in the drawing");

  // A choice and an edit made while the drawing is still taking its nodes
  // in: the node picked in the list is the one selected once every node is
  // in (also when it came in a later part), and the edit lays the drawing
  // out again without a node of the old one left over or doubled.
  const many = [{ id: "s", kind: "start.on_demand", routes: ["done"], extra: {} }];
  const links = [];
  for (let i = 1; i < 1500; i++) {
    many.push({ id: "m" + i, kind: "act.notify", label: "Step " + i, routes: ["done"], extra: {} });
    links.push({ from: i < 4 ? "s" : "m" + Math.floor(i / 4), to: "m" + i, route: "done" });
  }
  assert.equal((await harness.api("POST", `/api/workspaces/${wid}/workflows`, { id: "many", name: "Many", nodes: many, edges: links })).ok, true);
  await page.goto(harness.manager + `/#/workflows/w/${wid}/many`);
  await page.waitForSelector('#wf-nodes li[data-node="m30"] button');
  const whilePartial = await page.getAttribute("#wf-canvas", "data-complete");
  await page.click('#wf-nodes li[data-node="m30"] button');
  await page.waitForSelector('.wf-inspector[data-node="m30"]');
  await page.fill("#wf-node-label", "Renamed while drawing");
  await page.waitForSelector('#wf-canvas[data-complete="true"]', { timeout: 30000 });
  const after = await page.evaluate(() => {
    const cy = document.getElementById("wf-canvas").cy;
    return { nodes: cy.nodes().not(".port").length, edges: cy.edges().length, selected: cy.nodes(":selected").map((n) => n.id()),
      text: cy.getElementById("m30").data("text").split("\n")[0] };
  });
  assert.deepEqual(after, { nodes: 1500, edges: 1499, selected: ["m30"], text: "Renamed while drawing" },
    `picked and edited with data-complete=${whilePartial}`);
  assert.equal(whilePartial, "false", "the pick came while the drawing was taking its nodes in");
  await largeDrawing(harness, context, wid);
}

// A page of the designer on a workflow that runs `atReady(box)` in the page
// the moment the canvas says it is ready, and answers what that gave back.
async function whenReady(context, url, atReady, arg) {
  const page = await context.newPage();
  try {
    await page.addInitScript(`(() => {
      const run = ${atReady.toString()};
      const watch = new MutationObserver(() => {
        const box = document.getElementById("wf-canvas");
        if (box?.dataset.ready !== "true") return;
        watch.disconnect();
        Promise.resolve(run(box, ${JSON.stringify(arg)})).then((r) => (window.__result = r), (e) => (window.__result = { error: String(e) }));
      });
      watch.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-ready"] });
    })()`);
    await page.goto(url);
    const handle = await page.waitForFunction(() => window.__result, null, { timeout: 30000 });
    return await handle.jsonValue();
  } finally {
    await page.close();
  }
}

// 500 nodes in twenty rows of 25 (the last row one short) after a start,
// listed from the far end, and one edge from the start to the far end of
// the first row: a drawing far larger than the view that is ready before
// all of it is in, and takes in what the view comes to.
async function largeDrawing(harness, context, wid) {
  const nodes = [];
  const edges = [{ from: "s", to: "r0c24", route: "done" }];
  for (let c = 24; c >= 0; c--)
    for (let r = 0; r < 20; r++) if (r !== 19 || c !== 24) nodes.push({ id: `r${r}c${c}`, kind: "act.notify", label: `Row ${r} step ${c}`, routes: ["done"], extra: {} });
  nodes.push({ id: "s", kind: "start.on_demand", routes: ["done"], extra: {} });
  for (let r = 0; r < 20; r++)
    for (let c = 0; c < 25; c++) if (r !== 19 || c !== 24) edges.push({ from: c ? `r${r}c${c - 1}` : "s", to: `r${r}c${c}`, route: "done" });
  assert.equal(nodes.length, 500);
  assert.equal((await harness.api("POST", `/api/workspaces/${wid}/workflows`, { id: "big", name: "Big", nodes, edges })).ok, true);
  const url = harness.manager + `/#/workflows/w/${wid}/big`;

  // The whole drawing once, for the places of its nodes.
  const page = await context.newPage();
  let whole;
  try {
    await page.goto(url);
    await page.waitForSelector('#wf-canvas[data-complete="true"]', { timeout: 30000 });
    whole = await page.evaluate(() => {
      const box = document.getElementById("wf-canvas");
      const cy = box.cy;
      return {
        width: cy.width(), height: cy.height(),
        nodes: Object.fromEntries(cy.nodes().not(".port").map((n) => [n.id(), n.position()])),
        edges: cy.edges().map((e) => [e.id(), e.source().id(), e.target().id()]),
        shown: box.dataset.nodes,
      };
    });
    assert.equal(Object.keys(whole.nodes).length, 500);
    assert.equal(whole.edges.length, 500);
    assert.equal(whole.shown, "500");
    await eventually(async () => (await page.$$eval("#wf-nodes li", (l) => l.length)) === 500, "every node listed");
  } finally {
    await page.close();
  }
  const at = whole.nodes;
  // The far corner: the far end of the last row (the first row's far end
  // is joined to the start, so it is drawn from the first).
  const corner = Object.keys(at).filter((id) => id !== "r0c24").sort((a, b) => at[b].x - at[a].x || Math.abs(at[b].y - at.r0c24.y) - Math.abs(at[a].y - at.r0c24.y))[0];
  // What a view centred on a place shows (nodes by their box) and the
  // edges that touch those.
  const inView = (cx, cy) => {
    const ids = Object.keys(at).filter((id) => Math.abs(at[id].x - cx) <= whole.width / 2 + 85 && Math.abs(at[id].y - cy) <= whole.height / 2 + 26);
    return [...ids, ...whole.edges.filter(([, a, b]) => ids.includes(a) || ids.includes(b)).map(([id]) => id)];
  };

  // At ready: the start's view drawn, with the edge from the start to a
  // node far out of it (and that node), while the rest is still to come;
  // then panned to the far corner, everything there is drawn before the
  // rest is in.
  const panned = await whenReady(context, url, (box, { corner, at, wanted }) => {
    const cy = box.cy;
    const first = { complete: box.dataset.complete, nodes: cy.nodes().not(".port").length, longEdge: cy.getElementById("e0").nonempty(),
      cornerDrawn: cy.getElementById(corner).nonempty() };
    cy.viewport({ zoom: 1, pan: { x: cy.width() / 2 - at.x, y: cy.height() / 2 - at.y } });
    return new Promise((resolve) => {
      let frames = 0;
      const check = () => {
        frames++;
        const missing = wanted.filter((id) => cy.getElementById(id).empty());
        if (!missing.length || frames > 600) resolve({ first, missing, complete: box.dataset.complete });
        else requestAnimationFrame(check);
      };
      check();
    });
  }, { corner, at: at[corner], wanted: inView(at[corner].x, at[corner].y) });
  assert.deepEqual(panned.first, { complete: "false", nodes: panned.first.nodes, longEdge: true, cornerDrawn: false }, JSON.stringify(panned));
  assert.ok(panned.first.nodes < 250, `${panned.first.nodes} nodes drawn at ready`);
  assert.deepEqual(panned.missing, []);
  assert.equal(panned.complete, "false", "the far corner was drawn because the view went there");

  // A node of the far end picked in the list at ready is brought into the
  // view, drawn and selected.
  const far = "r10c24";
  const picked = await whenReady(context, url, (box, far) => {
    const cy = box.cy;
    const before = cy.getElementById(far).nonempty();
    document.querySelector(`#wf-nodes li[data-node="${far}"] button`).click();
    return new Promise((resolve) => {
      let frames = 0;
      const check = () => {
        frames++;
        const n = cy.getElementById(far);
        if ((n.nonempty() && n.selected()) || frames > 600) {
          const p = n.nonempty() ? n.renderedPosition() : { x: -1, y: -1 };
          resolve({ before, selected: n.nonempty() && n.selected(), inView: p.x > 0 && p.x < cy.width() && p.y > 0 && p.y < cy.height(),
            complete: box.dataset.complete });
        } else requestAnimationFrame(check);
      };
      check();
    });
  }, far);
  assert.deepEqual(picked, { before: false, selected: true, inView: true, complete: "false" });
}

