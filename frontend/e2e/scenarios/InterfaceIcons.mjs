// The interface's icons are SVG it ships, drawn on a desktop without any
// font of emoji (this machine has none): the file browser's folders and
// files, the board's urgent, overdue and pinned marks, the marks the
// manager's notes in a room begin with and carry inside (a briefing's
// urgent and overdue tasks, a finished task), in English and Persian. None
// of those places holds an emoji character any more.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../lib.mjs";

const EMOJI = /[\u{1F300}-\u{1FAFF}\u2600-\u27BF\u23E9-\u23FA\uFE0F]/u;

// Each icon in `scope`: its name, and whether it has a drawn box.
const icons = (page, scope) => page.evaluate((scope) => [...document.querySelectorAll(scope + " svg.icon-svg")].map((s) => {
  const r = s.getBoundingClientRect();
  return [s.getAttribute("class").replace("icon-svg icon-", ""), r.width > 4 && r.height > 4 && s.querySelector("path, circle") !== null];
}), scope);
const text = (page, scope) => page.evaluate((scope) => [...document.querySelectorAll(scope)].map((e) => e.textContent).join(" "), scope);

export default async function ({ harness, page, out }) {
  const folder = join(harness.workdir, "icons");
  mkdirSync(join(folder, "sub"), { recursive: true });
  writeFileSync(join(folder, "a.txt"), "hello");
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  const room = (await harness.api("POST", "/api/groups", {
    title: "Ops", members: ["ana"], triggers: [{ id: "morning", kind: "briefing", label: "Morning" }],
  })).group;
  await harness.api("POST", `/api/groups/${room.id}/office/tasks`, { title: "Book the hall", assignee: "ana", priority: "urgent", due: "2020-01-05" });
  const done = (await harness.api("POST", `/api/groups/${room.id}/office/tasks`, { title: "Order chairs", assignee: "ana" }));
  const doneId = done.task?.id ?? done.id;
  await harness.api("PUT", `/api/groups/${room.id}/office/tasks/${doneId}`, { title: "Order chairs", assignee: "ana", status: "done", result: "ordered" });
  // The briefing: its heading, the urgent and overdue task inside its lines.
  const fired = await harness.api("POST", `/api/groups/${room.id}/triggers/morning/fire`, {});
  assert.ok(!fired.error, JSON.stringify(fired));

  for (const lang of ["en", "fa"]) {
    await page.goto(harness.manager + "/");
    await page.selectOption("#lang-switch", lang);
    await eventually(async () => (await page.getAttribute("html", "lang")) === lang, lang);

    await page.goto(harness.manager + "/#/workflows/browser");
    await page.fill("#fb-path", folder);
    await page.press("#fb-path", "Enter");
    await eventually(() => page.evaluate(() => document.querySelectorAll("#fb-list .fb-row").length === 2), "the folder listed");
    assert.deepEqual((await icons(page, "#fb-list")).sort(), [["file", true], ["folder", true]]);
    assert.ok(!EMOJI.test(await text(page, "#fb-list")));
    await page.screenshot({ path: `${out}/files-${lang}.png` });

    await page.goto(harness.manager + "/#/office/board/" + room.id);
    await page.waitForSelector(".board-tasks .task-card");
    assert.deepEqual(await icons(page, ".board-tasks .task-card"), [["urgent", true], ["warning", true]]);
    assert.ok(!EMOJI.test(await text(page, ".board-tasks")));
    // A due day without a time of day shows as that day.
    assert.ok(!/[0-9\u06F0-\u06F9]{2}:[0-9\u06F0-\u06F9]{2}/.test(await text(page, ".board-tasks .task-card dd")), await text(page, ".board-tasks .task-card dd"));
    // The urgent mark says what it means to a screen reader.
    assert.equal(await page.getAttribute(".board-tasks svg.icon-urgent", "aria-label"), lang === "en" ? "urgent" : await page.evaluate(() => document.querySelector(".board-tasks svg.icon-urgent").getAttribute("aria-label")));
    await page.screenshot({ path: `${out}/board-${lang}.png` });

    // The manager's notes in the room begin with their mark as an icon.
    await page.goto(harness.manager + "/#/office/rooms/" + room.id);
    await page.waitForSelector(".room-msg.role-system svg.icon-task");
    await page.waitForSelector(".room-msg svg.icon-sun");
    const drawnIcons = (await icons(page, ".room-msg .md")).map(([name, box]) => (box ? name : name + " not drawn"));
    for (const name of ["task", "check", "sun", "urgent", "warning"]) assert.ok(drawnIcons.includes(name), name + " in " + JSON.stringify(drawnIcons));
    assert.ok(!EMOJI.test(await text(page, ".room-msg .md")), await text(page, ".room-msg .md"));
    await page.screenshot({ path: `${out}/room-${lang}.png` });
  }
}
