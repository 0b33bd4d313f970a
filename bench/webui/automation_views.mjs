// Two automation screens at size in headless chromium, each timed from the
// start of the page load to the frame after it is drawn: the designer with
// workflows of 200 and 500 nodes (laid out by the interface, its view drawn
// on the canvas; apart, the time until the canvas is whole, every node in
// it or taken in as soon as the view reaches it, the time until every node
// is in it, and the longest task the page ran meanwhile) against the same
// designer with a 3-node workflow, and the file browser on a real folder of
// 20,000 entries against one of 10. The workflow reads are answered by the
// page's route handler; the folders are real. With a reference folder, the
// same figures of that build of the interface come from the same run (each
// build with a manager of its own, the two taking turns run by run).
// usage: node automation_views.mjs <harness> [<reference interface folder>]
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Harness, launchBrowser } from "../../frontend/e2e/lib.mjs";
import { pageWithCredential } from "./pages.mjs";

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

// One page load timed: the script sets window.__drawn (and, when it sets
// window.__completes, window.__ready and window.__complete too), then says
// "measured" on the console. Nothing is asked of the page until then: a
// wait for a function would run playwright's own script in the page while
// it loads, and that script's tasks would be timed with the page's.
async function timeOnce(page, url) {
  await page.goto("about:blank");
  const measured = page.waitForEvent("console", { predicate: (m) => m.text() === "measured", timeout: 60000 });
  await page.goto(url);
  await measured;
  return page.evaluate(() => {
    // The elements the view showed when the canvas said it was whole that
    // were not in it.
    let missing;
    if (window.__seen) {
      const { extent: v, ids } = window.__seen;
      missing = document.getElementById("wf-canvas").cy.elements().filter((e) => {
        const b = e.boundingBox();
        return !ids.has(e.id()) && b.x1 <= v.x2 && b.x2 >= v.x1 && b.y1 <= v.y2 && b.y2 >= v.y1;
      }).length;
    }
    return [window.__drawn, window.__ready, window.__complete, window.__longest, missing];
  });
}

const median = (l) => [...l].sort((a, b) => a - b)[Math.floor(l.length / 2)];

// The same case on every build, the builds taking turns run by run so that a
// change of the machine's load falls on all alike; one line per build.
async function timedCase(label, pages) {
  const runs = pages.map(() => ({ times: [], ready: [], after: [], longest: [], missing: [] }));
  for (let run = 0; run < RUNS + 1; run++) {
    for (let k = 0; k < pages.length; k++) {
      const [t, r, c, l, m] = await timeOnce(pages[k].page, pages[k].url);
      if (run === 0) continue; // the first run warms the caches
      runs[k].times.push(t);
      if (r !== undefined) runs[k].ready.push(r);
      if (m !== undefined) runs[k].missing.push(m);
      if (c !== undefined) runs[k].after.push(c);
      if (l !== undefined) runs[k].longest.push(l);
    }
  }
  for (let k = 0; k < pages.length; k++) {
    const { times, ready, after, longest, missing } = runs[k];
    times.sort((a, b) => a - b);
    ready.sort((a, b) => a - b);
    console.log(`${builds[k].label.padEnd(22)} ${label.padEnd(30)} median ${median(times).toFixed(0)} ms (runs: ${times.map((t) => t.toFixed(0)).join(", ")})` +
      (ready.length ? `; whole canvas: median ${median(ready).toFixed(0)} ms (runs: ${ready.map((t) => t.toFixed(0)).join(", ")})` : "") +
      (missing.length ? ` (elements of the view missing then: ${Math.max(...missing)})` : "") +
      (after.length ? `; every node in the library: median ${median(after).toFixed(0)} ms` : "") +
      (longest.length ? `; longest task: median ${median(longest).toFixed(0)} ms, worst ${Math.max(...longest).toFixed(0)} ms` : "") +
      (pages[k].rows ? `; rows in the page: ${await pages[k].rows()}` : ""));
    await pages[k].page.close();
  }
}

async function start(label, dist) {
  if (dist) process.env.PELUNOX_E2E_DIST = dist;
  else delete process.env.PELUNOX_E2E_DIST;
  return { label, harness: await Harness.start(harnessBin), browser: await launchBrowser() };
}

const builds = [await start("this interface", null)];
if (reference) builds.push(await start("reference interface", reference));
try {
  // The designer.
  for (const [label, count] of [["designer, 3 nodes", 3], ["designer, 200 nodes", 200], ["designer, 500 nodes", 500]]) {
    const body = JSON.stringify({ workflow: workflow(count), published: null });
    const pages = [];
    for (const b of builds) {
      const page = await pageWithCredential(b.browser, b.harness, { viewport: { width: 1280, height: 800 } });
      await page.route((u) => u.pathname === "/api/workspaces/w1/workflows/big", (r) => r.fulfill({ status: 200, contentType: "application/json", body }));
      // Drawn: every node laid out and the canvas' first frame of the view
      // shown (a canvas that takes its nodes in over several frames says
      // how many it has in data-nodes). Whole: every node either in the
      // canvas or taken in as soon as the view comes near it (a canvas that
      // leaves some for later says so in data-ready; elsewhere, every node
      // in the canvas). That is checked: what the view showed then is
      // compared with the whole drawing at the end, and an element that lay
      // in the view but was not drawn is counted. Complete: every node in
      // the canvas. The routes' ports beside the nodes are nodes of the
      // canvas too: they are left out of the counts.
      await page.addInitScript(`(() => {
        window.__completes = true;
        // The longest task of the page from its start until a second after
        // every node is in the canvas, so that what the page does once the
        // drawing is whole (the list of every node) counts too (tasks under
        // 50 ms are not reported: 0 then).
        window.__longest = 0;
        try {
          new PerformanceObserver((l) => {
            for (const e of l.getEntries())
              if (window.__complete === undefined || e.startTime < window.__complete + 1000) window.__longest = Math.max(window.__longest, e.duration);
          }).observe({ type: "longtask", buffered: true });
        } catch {}
        const stamp = (key) => requestAnimationFrame(() => setTimeout(() => {
          window[key] = performance.now();
          // Told once the observer has had its entries up to the second after.
          if (key === "__complete") setTimeout(() => setTimeout(() => console.log("measured"), 50), 1000);
        }, 0));
        const check = () => {
          const box = document.getElementById("wf-canvas");
          const cy = box?.cy;
          const drawn = cy && (box.dataset.nodes ? box.dataset.nodes === "${count}" : cy.nodes().not(".port").length === ${count});
          if (drawn && window.__drawing === undefined) {
            window.__drawing = 1;
            stamp("__drawn");
          }
          const whole = cy && (box.dataset.ready !== undefined ? box.dataset.ready === "true" && drawn : cy.nodes().not(".port").length === ${count});
          if (whole && window.__readying === undefined) {
            window.__readying = 1;
            window.__seen = { extent: cy.extent(), ids: new Set(cy.elements().map((e) => e.id())) };
            stamp("__ready");
          }
          if (cy && cy.nodes().not(".port").length === ${count}) stamp("__complete");
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      })()`);
      pages.push({ page, url: b.harness.manager + "/#/workflows/w/w1/big" });
    }
    await timedCase(label, pages);
  }
  console.log("goal: <= 500 ms to the whole canvas of the 500-node workflow, no task over 50 ms");

  // The file browser.
  for (const [label, count] of [["file browser, 10 entries", 10], ["file browser, 20,000 entries", 20000]]) {
    const pages = [];
    for (const b of builds) {
      const folder = join(b.harness.workdir, "folder-" + count);
      mkdirSync(folder, { recursive: true });
      for (let i = 0; i < count; i++) writeFileSync(join(folder, `file-${String(i).padStart(5, "0")}.txt`), "");
      const page = await pageWithCredential(b.browser, b.harness, { viewport: { width: 1280, height: 800 } });
      await page.addInitScript(`(() => {
        localStorage.setItem("pelunox.files.folder", ${JSON.stringify(folder)});
        const seen = () => document.querySelector("#fb-list[data-count='${count}'] .fb-row");
        const watch = new MutationObserver(() => {
          if (!seen()) return;
          watch.disconnect();
          requestAnimationFrame(() => setTimeout(() => {
            window.__drawn = performance.now();
            console.log("measured");
          }, 0));
        });
        watch.observe(document, { childList: true, subtree: true });
      })()`);
      pages.push({ page, url: b.harness.manager + "/#/workflows/browser", rows: () => page.$$eval(".fb-row", (l) => l.length) });
    }
    await timedCase(label, pages);
  }
  console.log("goal: <= 300 ms to the first draw of the 20,000-entry folder");
} finally {
  for (const b of builds) {
    await b.browser.close();
    await b.harness.stop();
  }
}
