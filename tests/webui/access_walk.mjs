// Every screen of the interface, in English and in Persian, first on a
// manager with nothing stored and then with something on each screen (a
// chat with a tab open and a message queued, a member page, a room with a
// log, a board, a file listing, a drawn workflow and its run, a learned
// rule, a memory), has no serious or critical fault by axe-core's rules.
// Every fault of the walk is listed at once.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { addProvider, eventually } from "../../frontend/e2e/lib.mjs";
import { workflowRun } from "./workflow_fixture.mjs";

// axe-core is one of the interface's packages.
const axePath = createRequire(new URL("../../frontend/package.json", import.meta.url)).resolve("axe-core/axe.min.js");
const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });

// The places of the navigation; those with an id need the data.
function screens(ids) {
  const fixed = [
    "/", "/workflows", "/workflows/list", "/workflows/graph", "/workflows/runs", "/workflows/files",
    "/workflows/channels", "/workflows/inputs", "/workflows/browser", "/settings/email",
    "/office", "/office/companies", "/office/staff", "/office/rooms", "/office/rooms-new", "/office/board",
    "/office/routines", "/office/packs", "/secretary", "/secretary/web-apps", "/secretary/web-apps/add",
    "/secretary/remote", "/settings/secretary", "/settings", "/settings/providers", "/settings/mcp",
    "/settings/skills", "/settings/plugins", "/settings/learned-rules", "/settings/secrets", "/settings/guard",
    "/settings/store", "/settings/personas", "/settings/memory", "/settings/preferences", "/settings/development",
    "/settings/account", "/settings/language", "/help", "/help/report", "/help/debug", "/help/reset",
  ];
  if (!ids) return fixed.map((p) => "#" + p);
  return [
    ...fixed.map((p) => "#" + p),
    `#/s/${ids.sid}`, "#/office/staff/ana", `#/office/rooms/${ids.gid}`, `#/office/rooms/${ids.gid}/edit`,
    `#/office/board/${ids.gid}`, `#/workflows/w/${ids.wid}/drawn`, `#/workflows/runs/drawn/${ids.rid}`,
    `window:${ids.tab}`,
  ];
}

async function settle(page) {
  await page.waitForSelector("#main, main", { timeout: 15000 });
  await eventually(() => page.evaluate(() => !document.querySelector(".state-loading, [aria-busy=true]")), "the screen loaded", 15000)
    .catch(() => {});
}

async function audit(page, where, faults) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  for (const v of result.violations)
    if (v.impact === "serious" || v.impact === "critical")
      faults.push(`${where}: ${v.id} (${v.impact}): ${v.help} [${v.nodes.map((n) => n.target.join(" ")).join(", ")}]`);
}

// The screens are reached as a user reaches them, in the loaded interface
// (a load of the page with axe-core for each of the 170 took most of the
// walk's two minutes of CPU); the language is the one the interface was
// loaded in.
async function walk(harness, page, lang, ids, faults, extra = {}) {
  await page.goto(harness.manager + "/#/help");
  await page.evaluate((l) => localStorage.setItem("pelunox.lang", l), lang);
  await page.reload();
  for (const place of screens(ids)) {
    const where = `${lang} ${ids ? "with data" : "empty"} ${place}`;
    if (place.startsWith("window:")) {
      await page.goto(harness.manager + "/window/" + encodeURIComponent(place.slice(7)));
      await page.waitForSelector("main.standalone");
    } else {
      // The screen is drawn by the frame after the change (two frames:
      // its own render comes before the first).
      await page.evaluate(async (hash) => {
        location.hash = hash;
        for (let i = 0; i < 2; i++) await new Promise((done) => requestAnimationFrame(done));
      }, place);
      await settle(page);
      if (extra[place]) await extra[place](page);
    }
    assert.equal(await page.getAttribute("html", "lang"), lang, where);
    await audit(page, where, faults);
  }
}

export default async function ({ harness, page }) {
  const faults = [];
  for (const lang of ["en", "fa"]) await walk(harness, page, lang, null, faults);

  // Something on every screen.
  await addProvider(harness);
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true, workflows_enabled: true });
  // A chat whose reply hangs (first: the room's members take the
  // model's default answers after it), with a message queued behind it.
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line")?.textContent.includes("scripted")), "a model");
  await harness.command("step " + JSON.stringify({ sse: [chunk({ content: "Counting slowly" })], hang: true }));
  await page.fill("#input", "Count the stars");
  await page.press("#input", "Enter");
  await eventually(() => page.evaluate(() => location.hash.startsWith("#/s/")), "the chat opened");
  const sid = decodeURIComponent((await page.evaluate(() => location.hash)).slice(4));
  await eventually(async () => (await harness.api("GET", "/api/sessions/" + encodeURIComponent(sid))).messages?.length >= 2, "the reply begun");
  await page.fill("#input", "And the moons");
  await page.press("#input", "Enter");
  await page.waitForSelector("#messages li.queued");

  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  const room = (await harness.api("POST", "/api/groups", { title: "Ops", members: ["ana"], member_priorities: { ana: -1 } })).group;
  await harness.api("POST", `/api/groups/${room.id}/notes`, { title: "Supplies", content: "Milk" });
  await harness.api("POST", `/api/groups/${room.id}/office/events`, { title: "Offsite", start: "2031-05-04T10:00" });
  await harness.api("POST", `/api/groups/${room.id}/office/tasks`, { title: "Book the hall", assignee: "ana" });
  // The notes of the task and the event are the room's log.

  const repo = join(harness.workdir, "repo");
  mkdirSync(repo, { recursive: true });
  writeFileSync(join(repo, "notes.txt"), "one\n");
  execFileSync("git", ["-C", repo, "init", "-q", "-b", "main"]);
  const { wid, rid } = await workflowRun(harness, repo, "drawn");

  const { tab } = await harness.api("POST", "/api/tabs", { app: "docs", url: "", title: "Notes", kind: "document", content: "| a | b |\n|---|---|\n| 1 | 2 |" });
  const ids = { sid, gid: room.id, wid, rid, tab: tab.id };
  const extra = {
    "#/workflows/browser": async (p) => {
      await p.fill("#fb-path", repo);
      await p.press("#fb-path", "Enter");
      await p.waitForSelector('.fb-row[data-name="notes.txt"]');
    },
    [`#/s/${sid}`]: async (p) => {
      await p.waitForSelector("#messages li.queued");
      await p.waitForSelector(".tab-strip .tab-name");
    },
    [`#/office/rooms/${room.id}`]: (p) => p.waitForSelector(".room-log li"),
    [`#/workflows/w/${wid}/drawn`]: (p) => p.waitForSelector("#wf-canvas"),
  };
  for (const lang of ["en", "fa"]) await walk(harness, page, lang, ids, faults, extra);
  assert.deepEqual(faults, [], "\n" + faults.join("\n"));
}
