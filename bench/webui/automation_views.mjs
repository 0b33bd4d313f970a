// Two automation screens at size in headless chromium, each timed from the
// start of the page load to the frame after it is drawn: the designer with
// a workflow of 500 nodes (laid out by the interface, its view drawn on the
// canvas; and apart, the time until every node is in the canvas)
// against the same designer with a 3-node workflow, and the file browser
// on a real folder of 20,000 entries against one of 10. The workflow reads
// are answered by the page's route handler; the folders are real. With a
// reference folder, the same figures of that build of the interface follow
// from the same run.
// usage: node automation_views.mjs <harness> [<reference interface folder>]
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Harness, launchBrowser } from "../../frontend/e2e/lib.mjs";

const [harnessBin, reference] = process.argv.slice(2);
const RUNS = 5;

function workflow(count) {
  const nodes = [{ id: "n0", kind: "start.on_demand", label: "", routes: ["done"], extra: {}, interactions: [] }];
  const edges = [];
  const kinds = ["act.agent", "route.condition", "act.file.write", "act.notify", "wait.delay"];
  for (let i = 1; i < count; i++) {
    const kind = kinds[i % kinds.length];
    nodes.push({ id: "n" + i, kind, label: `Step ${i}`, routes: kind === "route.condition" ? ["in", "out"] : ["done"], extra: {}, interactions: [] });
    // A tree with cross links: each node hangs under an earlier one, every
    // seventh also joins a second parent.
    edges.push({ from: "n" + Math.floor((i - 1) / 3), to: "n" + i, route: "done" });
    if (i % 7 === 0 && i > 10) edges.push({ from: "n" + (i - 9), to: "n" + i, route: "done" });
  }
  return { id: "big", name: "Big", description: "", active: false, disabled: false, timezone: "", budget: { max_cost: 0, max_steps: 100 },
    guard_profile: "", meta: {}, nodes, edges, requires: [] };
}

async function timed(page, url, script, runs = RUNS) {
  const times = [];
  const after = [];
  await page.addInitScript(script);
  for (let run = 0; run < runs + 1; run++) {
    await page.goto("about:blank");
    await page.goto(url);
    await page.waitForFunction(() => window.__drawn !== undefined && (window.__complete !== undefined || !window.__completes), null, { timeout: 60000 });
    const [t, c] = await page.evaluate(() => [window.__drawn, window.__complete]);
    if (run > 0) { // the first run warms the caches
      times.push(t);
      if (c !== undefined) after.push(c);
    }
  }
  const median = (l) => [...l].sort((a, b) => a - b)[Math.floor(l.length / 2)];
  times.sort((a, b) => a - b);
  return { median: median(times), times, complete: after.length ? median(after) : undefined };
}

const line = (label, r) => console.log(`${who.padEnd(22)} ${label.padEnd(30)} median ${r.median.toFixed(0)} ms (runs: ${r.times.map((t) => t.toFixed(0)).join(", ")})` +
  (r.complete !== undefined ? `; all nodes in the canvas: median ${r.complete.toFixed(0)} ms` : ""));

let who = "";
async function measure(label, dist) {
  who = label;
  if (dist) process.env.PELUNOX_E2E_DIST = dist;
  else delete process.env.PELUNOX_E2E_DIST;
  const harness = await Harness.start(harnessBin);
  const browser = await launchBrowser();
  try {
    // The designer.
    for (const [label, count] of [["designer, 3 nodes", 3], ["designer, 500 nodes", 500]]) {
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      const body = JSON.stringify({ workflow: workflow(count), published: null });
      await page.route((u) => u.pathname === "/api/workspaces/w1/workflows/big", (r) => r.fulfill({ status: 200, contentType: "application/json", body }));
      // Drawn: every node laid out and the canvas' first frame of the view
      // shown (a canvas that takes its nodes in over several frames says
      // how many it has in data-nodes); complete: every node in the canvas.
      const r = await timed(page, harness.manager + "/#/workflows/w/w1/big", `(() => {
        window.__completes = true;
        const stamp = (key) => requestAnimationFrame(() => setTimeout(() => { window[key] = performance.now(); }, 0));
        const check = () => {
          const box = document.getElementById("wf-canvas");
          const cy = box?.cy;
          const drawn = cy && (box.dataset.nodes ? box.dataset.nodes === "${count}" : cy.nodes().length === ${count});
          if (drawn && window.__drawing === undefined) {
            window.__drawing = 1;
            stamp("__drawn");
          }
          if (cy && cy.nodes().length === ${count}) stamp("__complete");
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      })()`);
      line(label, r);
      await page.close();
    }
    console.log("goal: <= 500 ms for the 500-node workflow laid out and drawn");

    // The file browser.
    for (const [label, count] of [["file browser, 10 entries", 10], ["file browser, 20,000 entries", 20000]]) {
      const folder = join(harness.workdir, "folder-" + count);
      mkdirSync(folder, { recursive: true });
      for (let i = 0; i < count; i++) writeFileSync(join(folder, `file-${String(i).padStart(5, "0")}.txt`), "");
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      const r = await timed(page, harness.manager + "/#/workflows/browser", `(() => {
        localStorage.setItem("pelunox.files.folder", ${JSON.stringify(folder)});
        const seen = () => document.querySelector("#fb-list[data-count='${count}'] .fb-row");
        const watch = new MutationObserver(() => {
          if (!seen()) return;
          watch.disconnect();
          requestAnimationFrame(() => setTimeout(() => { window.__drawn = performance.now(); }, 0));
        });
        watch.observe(document, { childList: true, subtree: true });
      })()`);
      const rows = await page.$$eval(".fb-row", (l) => l.length);
      line(label, r);
      console.log(`${"".padEnd(53)} rows in the page: ${rows}`);
      await page.close();
    }
    console.log("goal: <= 300 ms to the first draw of the 20,000-entry folder");
  } finally {
    await browser.close();
    await harness.stop();
  }
}

await measure("this interface", null);
if (reference) await measure("reference interface", reference);
