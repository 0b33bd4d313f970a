// Opening the office's two largest screens in headless chromium: a team
// room of 5 members holding 2,000 messages, and one room's board holding
// 1,000 task cards. Each figure is the time from the start of the page load
// to the frame after the first draw of the full screen: the room with its
// newest message in view (the log draws only the rows in view), the board
// with its first screenful of cards and the button that draws the rest;
// and, apart, the board once all of its first 50 cards are in. The
// room, its members and the board are real records of the manager; the
// message log and the task list are answered with made-up entries. In the
// same run the same screens are opened empty (what the page itself costs),
// and, with a reference folder, on that build of the interface (each build
// with a manager of its own, the two taking turns run by run).
// usage: node office_open.mjs <harness> [<reference interface folder>]
import { Harness, launchBrowser } from "../../frontend/e2e/lib.mjs";
import { pageWithCredential } from "./pages.mjs";

const [harnessBin, reference] = process.argv.slice(2);
const MESSAGES = 2000;
const TASKS = 1000;
const RUNS = 5;
const MEMBERS = ["ana", "bo", "cy", "dee", "eli"];

function messages(gid, count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const staff = i % 6 !== 0;
    out.push({
      id: "m" + i, group_id: gid, role: staff ? "staff" : i % 12 === 0 ? "admin" : "system",
      author: staff ? MEMBERS[i % 5] : "admin",
      content: staff ? `Reply ${i}: the **plan** for step ${i}.\n\n- check \`item ${i}\`\n- report back` : `Message ${i} to the room`,
      created_at: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(), meta: {},
    });
  }
  return out;
}

function tasks(gid, count) {
  const out = [];
  for (let i = 0; i < count; i++)
    out.push({
      id: "t" + i, group_id: gid, group: "Bench room", title: `Task ${i}: prepare the report`, details: i % 3 ? "" : `Details of task ${i}`,
      assignee: MEMBERS[i % 5], requester: "admin", status: "open", priority: i % 7 ? "normal" : "urgent",
      due: i % 4 ? "" : "2027-01-01T10:00", overdue: false, result: "", created_at: "2026-01-01T00:00:00Z",
      updated_at: "2026-01-01T00:00:00Z", created_by: "admin", updated_by: "admin",
    });
  return out;
}

async function timeOpen(page, url, lastSelector) {
  await page.goto("about:blank");
  await page.addInitScript(`window.__lastSelector = ${JSON.stringify(lastSelector)};`);
  await page.goto(url);
  await page.waitForFunction(() => window.__lastDrawn !== undefined, null, { timeout: 60000 });
  return page.evaluate(() => window.__lastDrawn);
}

// One manager and browser per build of the interface, each with the room;
// the builds take turns run by run, so that a change of the machine's load
// falls on both alike.
async function start(label, dist) {
  if (dist) process.env.PELUNOX_E2E_DIST = dist;
  else delete process.env.PELUNOX_E2E_DIST;
  const harness = await Harness.start(harnessBin);
  const browser = await launchBrowser();
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  for (const name of MEMBERS) await harness.api("POST", "/api/staff", { name });
  const room = (await harness.api("POST", "/api/groups", { title: "Bench room", members: MEMBERS })).group;
  return { label, harness, browser, room };
}

async function openCase(build, what, count, board) {
  const base = "/api/groups/" + build.room.id;
  const page = await pageWithCredential(build.browser, build.harness, { viewport: { width: 1280, height: 800 } });
  const body = JSON.stringify(board ? { tasks: tasks(build.room.id, count) } : { messages: messages(build.room.id, count) });
  await page.route((u) => u.pathname === base + (board ? "/office/tasks" : "/messages"), (r) =>
    r.fulfill({ status: 200, contentType: "application/json", body }));
  await page.addInitScript(`(() => {
    const watch = new MutationObserver(() => {
      if (!window.__lastSelector || !document.querySelector(window.__lastSelector)) return;
      watch.disconnect();
      requestAnimationFrame(() => setTimeout(() => { window.__lastDrawn = performance.now(); }, 0));
    });
    watch.observe(document, { childList: true, subtree: true });
  })()`);
  return { page, url: build.harness.manager + (board ? "/#/office/board/" : "/#/office/rooms/") + build.room.id };
}

const builds = [await start("this interface", null)];
if (reference) builds.push(await start("reference interface", reference));
try {
  for (const [what, count, sel] of [
    ["room, 2,000 messages", MESSAGES, `.room-log li[data-id="m${MESSAGES - 1}"]`],
    ["room, empty", 0, ".state-empty"],
    ["board, 1,000 tasks", TASKS, ".board-tasks button.more"],
    ["board, 50 cards in", TASKS, ".board-tasks .task-list > :nth-child(50)"],
    ["board, empty", 0, ".board-tasks .state-empty"],
  ]) {
    const board = what.startsWith("board");
    const opened = [];
    for (const b of builds) opened.push(await openCase(b, what, count, board));
    const times = builds.map(() => []);
    for (let run = 0; run < RUNS + 1; run++) {
      for (let k = 0; k < builds.length; k++) {
        const t = await timeOpen(opened[k].page, opened[k].url, sel);
        if (run > 0) times[k].push(t); // the first run warms the caches
      }
    }
    for (let k = 0; k < builds.length; k++) {
      await opened[k].page.close();
      const l = times[k].sort((a, b) => a - b);
      console.log(`${builds[k].label.padEnd(22)} ${what.padEnd(22)} median ${l[Math.floor(l.length / 2)].toFixed(0)} ms (runs: ${l.map((x) => x.toFixed(0)).join(", ")})`);
    }
  }
} finally {
  for (const b of builds) {
    await b.browser.close();
    await b.harness.stop();
  }
}
console.log("goal: <= 300 ms to the first draw of the full room and of the full board");
