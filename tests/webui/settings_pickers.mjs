// Records made through the page's fields and pickers alone, in English and in
// Persian, with no JSON and no id typed: each read back from the manager
// equal to what was chosen.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../../frontend/e2e/lib.mjs";

// The values the list of a field offers, once they include `wanted`: the
// lists are read from the manager after their form is drawn.
async function offered(page, field, wanted) {
  let values = [];
  await eventually(async () => {
    values = await page.$$eval(`${field} datalist option`, (l) => l.map((o) => o.value));
    return wanted.every((w) => values.includes(w));
  }, `${wanted.join(", ")} offered in ${field}`);
  return values;
}

async function chooseLanguage(page, lang) {
  await page.waitForSelector("#lang-switch");
  if ((await page.evaluate(() => document.documentElement.lang)) === lang) return;
  await page.selectOption("#lang-switch", lang);
  await eventually(async () => (await page.evaluate(() => document.documentElement.lang)) === lang, lang + " chosen");
}

// A channel: its id made from its title, trusted peers added one by one (one
// offered from another channel's muted list), the staff member for everyone
// else and one per peer picked from the staff.
async function channel({ harness, page, wid, lang, title, id }) {
  await page.goto(harness.manager + "/#/workflows/channels");
  await chooseLanguage(page, lang);
  await page.click("#channel-new:not([disabled])");
  await page.fill('#channel-form [name="title"]', title);
  assert.equal(await page.textContent("#channel-form .channel-id"), id, "the id made from the title");
  await page.selectOption('#channel-form [name="connector"]', "generic-webhook");
  await page.selectOption('#channel-form [name="workspace"]', wid);
  // The peer muted on the fixture channel is offered.
  await offered(page, "#channel-form .list-field[data-name=allow_from]", ["+15550001"]);
  for (const peer of ["+15550001", `${lang}@example.org`]) {
    await page.fill('#channel-form input[name="allow_from"]', peer);
    await page.press('#channel-form input[name="allow_from"]', "Enter");
  }
  // One taken out again.
  await page.fill('#channel-form input[name="allow_from"]', "wrong-peer");
  await page.click("#channel-form .list-field[data-name=allow_from] .list-add");
  await page.click('#channel-form .chip[data-value="wrong-peer"] .chip-remove');
  await page.selectOption('#channel-form [name="routing_mode"]', "staff");
  await page.selectOption('#channel-form select[name="default_staff"]', "ana");
  await page.click("#channel-form .pair-rows[data-name=peer_staff] .pair-add");
  await page.fill('#channel-form input[name="peer_staff_key"]', "+15550001");
  await page.selectOption('#channel-form select[name="peer_staff_value"]', "bo");
  // A row left without a peer is not saved.
  await page.click("#channel-form .pair-rows[data-name=peer_staff] .pair-add");
  await page.click('#channel-form button[type="submit"]');
  await page.waitForSelector(`#channel-list li[data-id="${id}"]`);
  const stored = (await harness.api("GET", `/api/workspaces/${wid}/channels`)).channels.find((c) => c.id === id);
  assert.deepEqual(
    { title: stored.title, allow_from: stored.allow_from, mode: stored.routing.mode, default_staff: stored.routing.default_staff, peers: stored.routing.peers },
    { title, allow_from: ["+15550001", `${lang}@example.org`], mode: "staff", default_staff: "ana", peers: { "+15550001": "bo" } });

  // Edited: the rows show what is stored; a row taken out is gone.
  await page.click(`#channel-list li[data-id="${id}"] .channel-edit`);
  assert.equal(await page.inputValue('#channel-form input[name="peer_staff_key"]'), "+15550001");
  assert.equal(await page.inputValue('#channel-form select[name="peer_staff_value"]'), "bo");
  await page.click("#channel-form .pair-rows[data-name=peer_staff] .pair-remove");
  await page.click(`#channel-form .chip[data-value="${lang}@example.org"] .chip-remove`);
  await page.click('#channel-form button[type="submit"]');
  await page.waitForSelector("#channel-form", { state: "detached" });
  const edited = (await harness.api("GET", `/api/workspaces/${wid}/channels`)).channels.find((c) => c.id === id);
  assert.deepEqual([edited.allow_from, edited.routing.peers], [["+15550001"], {}]);
}

// A staff member: skills picked from the installed ones, a guard folder
// picked from the workspaces' folders, a confirm-first pattern added; one of
// each taken out again on the member page, and the list naming the
// workspace of an assignment by its name.
async function staff({ harness, page, lang, name, folder }) {
  await page.goto(harness.manager + "/#/office/staff");
  await chooseLanguage(page, lang);
  await page.click("#new-staff");
  await page.fill(".staff-form input[name=name]", name);
  await page.fill(".staff-form input[name=title]", "Clerk " + lang);
  for (const skill of ["greeter", "mailer"]) await page.selectOption(".staff-form select[name=skills]", skill);
  assert.deepEqual(await offered(page, ".staff-form .list-field[data-name=guard_scope]", [folder]), [folder], "the workspace's folder offered");
  await page.fill(".staff-form input[name=guard_scope]", folder);
  await page.press(".staff-form input[name=guard_scope]", "Enter");
  for (const pattern of ["^git push", "^rm -rf"]) {
    await page.fill(".staff-form input[name=confirm_on]", pattern);
    await page.click(".staff-form .list-field[data-name=confirm_on] .list-add");
  }
  // An assignment to the workspace, listening on a channel picked by name.
  await page.click(".staff-form .assignments > button");
  await page.fill(".staff-form .assignment input[name=channels-0]", "fixture");
  await page.press(".staff-form .assignment input[name=channels-0]", "Enter");
  await page.click(".staff-form button[type=submit]");
  await page.waitForSelector("main.staff-member .staff-form");
  const made = (await harness.api("GET", "/api/staff/" + encodeURIComponent(name))).staff;
  assert.deepEqual([made.skills, made.guard.scope, made.guard.confirm_on], [["greeter", "mailer"], [folder], ["^git push", "^rm -rf"]]);
  assert.deepEqual(made.assignments.map((a) => a.channels), [["fixture"]]);

  await page.click('.staff-form .list-field[data-name=skills] .chip[data-value="mailer"] .chip-remove');
  await page.click('.staff-form .list-field[data-name=confirm_on] .chip[data-value="^rm -rf"] .chip-remove');
  // Only the skills not chosen are offered.
  assert.deepEqual(await page.$$eval(".staff-form select[name=skills] option:not([value=''])", (l) => l.map((o) => o.value)), ["mailer"]);
  await page.click(".staff-form button[type=submit]");
  await eventually(async () => (await harness.api("GET", "/api/staff/" + encodeURIComponent(name))).staff.skills.length === 1, "the skill taken out");
  const changed = (await harness.api("GET", "/api/staff/" + encodeURIComponent(name))).staff;
  assert.deepEqual([changed.skills, changed.guard.scope, changed.guard.confirm_on], [["greeter"], [folder], ["^git push"]]);
  // The persona: its header's known lines as labelled fields (its mode a
  // choice in words), other lines as rows, its text in a box, no "---"
  // typed.
  await page.waitForSelector(".staff-form .persona-header input[name=persona_title]");
  assert.equal(await page.inputValue(".staff-form select[name=persona_mode]"), "build");
  assert.deepEqual(await page.$$eval(".staff-form input[name=persona_header_key]", (l) => l.map((i) => i.value)), [], "no raw keys for the known lines");
  // The fields may be drawn again once the whole persona is read: the
  // title is typed until it stays.
  const title = page.locator(".staff-form input[name=persona_title]");
  const wanted = "Desk clerk " + lang;
  await eventually(async () => {
    if ((await title.inputValue()) !== wanted) await title.fill(wanted);
    await page.waitForTimeout(100);
    return (await title.inputValue()) === wanted;
  }, "the title typed");
  await page.selectOption(".staff-form select[name=persona_mode]", "plan");
  await page.fill(".staff-form textarea[name=persona]", "You keep the books.\n");
  await page.click(".staff-form button[type=submit]");
  const persona = await eventually(async () => {
    const p = (await harness.api("GET", "/api/staff/" + encodeURIComponent(name))).persona || "";
    return p.endsWith("\n---\nYou keep the books.\n") ? p : null;
  }, "the persona saved");
  assert.ok(persona.startsWith("---\n") && persona.includes("\ntitle: Desk clerk " + lang + "\n") && persona.includes("\nmode: plan\n"), persona);
  // One brief editor on the member page.
  assert.equal(await page.$$eval("main.staff-member textarea[name=brief], main.staff-member textarea[name=brief-only]", (l) => l.length), 1);
}

// A routine: its folder from the folder picker and its tracking files as rows
// of path and content, read back as the list of objects the routine keeps.
async function routine({ harness, page, lang, title, folder }) {
  await page.goto(harness.manager + "/#/office/routines");
  await chooseLanguage(page, lang);
  await page.waitForSelector("#new-routine, .routine-form");
  if (await page.$("#new-routine")) await page.click("#new-routine");
  await page.fill(".routine-form input[name=title]", title);
  await page.fill(".routine-form input[name=cron]", "0 9 * * 1");
  await page.fill(".routine-form textarea[name=prompt]", "Check the ledger");
  await page.fill(".routine-form input[name=directory]", folder);
  await page.click(".routine-form .pick-folder");
  await page.waitForSelector("dialog.folder-picker[open] .folder-at");
  assert.equal(await page.textContent("dialog.folder-picker .folder-at"), folder, "opened at the typed folder");
  await page.click('dialog.folder-picker .folders button:text-is("ledger")');
  await eventually(async () => (await page.textContent("dialog.folder-picker .folder-at")) === join(folder, "ledger"), "into ledger");
  await page.click("dialog.folder-picker button.primary");
  await eventually(async () => (await page.inputValue(".routine-form input[name=directory]")) === join(folder, "ledger"), "the folder picked");
  for (const [file, content] of [["notes/ledger.md", "# Ledger\n"], ["seen.txt", ""], ["gone.txt", "x"]]) {
    await page.click(".routine-form .file-add");
    await page.locator(".routine-form input[name=file_path]").last().fill(file);
    await page.locator(".routine-form textarea[name=file_content]").last().fill(content);
  }
  await page.locator(".routine-form .tracked-file").last().locator(".file-remove").click();
  // A row without a path is not kept.
  await page.click(".routine-form .file-add");
  await page.click(".routine-form button[type=submit]");
  const made = await eventually(async () =>
    [(await harness.api("GET", "/api/routines"))].flatMap((a) => (Array.isArray(a) ? a : a.routines || [])).find((r) => r.title === title),
    "the routine made");
  assert.equal(made.directory, join(folder, "ledger"));
  assert.deepEqual(made.files, [{ path: "notes/ledger.md", content: "# Ledger\n" }, { path: "seen.txt", content: "" }]);
}

// The Secretary's member box of a room: ticked and closed with its note
// while the Secretary's auto-join is on (the manager would add it back), an
// ordinary box once auto-join is off.
async function secretaryBox({ harness, page, lang }) {
  const box = '.room-form input[name="member-secretary"]';
  await page.goto(harness.manager + "/#/office/rooms-new");
  await chooseLanguage(page, lang);
  await page.waitForSelector(box);
  assert.deepEqual([await page.isChecked(box), await page.isDisabled(box)], [true, true]);
  assert.equal(await page.getAttribute("#secretary-auto-join a", "href"), "#/settings/secretary");
  await harness.api("PATCH", "/api/secretary/config", { user_mobile: "+15550101", secretary_mobile: "+15550102", auto_join_groups: false });
  await page.reload();
  await page.waitForSelector('.room-form .member[data-name="ana"]');
  await eventually(async () => (await page.$(box)) === null || !(await page.isDisabled(box)), "the box open again");
  assert.equal(await page.$("#secretary-auto-join"), null, "no note");
  await harness.api("PATCH", "/api/secretary/config", { user_mobile: "+15550101", secretary_mobile: "+15550102", auto_join_groups: true });
}

// An event on the office board: its participants picked from the staff.
async function boardEvent({ harness, page, lang, gid, title }) {
  await page.goto(harness.manager + "/#/office/board/" + gid);
  await chooseLanguage(page, lang);
  await page.waitForSelector("#event-form");
  await offered(page, "#event-form .list-field[data-name=participants]", ["ana", "bo"]);
  await page.fill("#event-form input[name=title]", title);
  await page.fill("#event-form input[name=start]", "2031-05-04T10:00");
  for (const who of ["ana", "bo"]) {
    await page.fill("#event-form input[name=participants]", who);
    await page.press("#event-form input[name=participants]", "Enter");
  }
  await page.click("#event-form button[type=submit]");
  const made = await eventually(async () =>
    (await harness.api("GET", `/api/groups/${gid}/office/events`)).events.find((e) => e.title === title), "the event booked");
  assert.deepEqual(made.participants, ["ana", "bo"]);
}

// A workflow in the designer: its id made from its name, a routine step
// and a skill step whose routine and skill are picked from the lists, under
// labels in the page's language; saved, the workspace is named.
async function workflow({ harness, page, lang, wid, name, id, routineId, label, gid }) {
  await page.goto(harness.manager + "/#/workflows/graph");
  await chooseLanguage(page, lang);
  await page.waitForSelector("#wf-name");
  await page.fill("#wf-name", name);
  assert.equal(await page.inputValue("#wf-id"), id, "the id made from the name");
  await page.click('.wf-kind[data-kind="act.routine"]');
  await page.waitForSelector('.wf-inspector select[data-setting="routine"]');
  assert.equal((await page.textContent('.wf-inspector label:has(select[data-setting="routine"])')).trim().startsWith(label), true,
    "the setting's label in the page's language");
  await page.selectOption('.wf-inspector select[data-setting="routine"]', routineId);
  const routineNode = await page.getAttribute(".wf-inspector", "data-node");
  // A follow-up: a task card in the room, for a staff member, both picked.
  await page.click('.wf-inspector .follow-add[data-kind="task"]');
  const card = '.wf-inspector .wf-follow-up[data-id="task-1"]';
  await page.selectOption(`${card} select[name=follow_group]`, gid);
  await page.fill(`${card} input[name=follow_title]`, "Review " + name);
  await page.selectOption(`${card} select[name=follow_assignee]`, "ana");
  // Text under Advanced that is not a list is refused beside the field.
  await page.click(".wf-inspector .wf-follow-ups details.advanced summary");
  await page.fill("#wf-node-interactions", "{ nope");
  await page.press("#wf-node-interactions", "Tab");
  await page.waitForSelector("#wf-node-interactions-error");
  assert.equal(await page.getAttribute("#wf-node-interactions", "aria-describedby"), "wf-node-interactions-error");
  await page.click('.wf-kind[data-kind="act.skill"]');
  await page.waitForSelector('.wf-inspector select[data-setting="skill"]');
  await page.selectOption('.wf-inspector select[data-setting="skill"]', "greeter");
  const skillNode = await page.getAttribute(".wf-inspector", "data-node");
  // A file step's path picked inside the workspace's folder.
  await page.click('.wf-kind[data-kind="act.file.read"]');
  await page.click(".wf-inspector .pick-file");
  await page.click('dialog.file-picker .folders button:text-is("ledger/")');
  await page.click('dialog.file-picker .folders button:text-is("book.txt")');
  await eventually(async () => (await page.inputValue('.wf-inspector [data-setting="path"]')) === "ledger/book.txt", "the file picked");
  const fileNode = await page.getAttribute(".wf-inspector", "data-node");
  // The report goes to a channel picked by its id and a peer.
  await page.click("details.wf-settings > summary");
  await page.click(".wf-settings .pair-rows[data-name=deliver_to] .pair-add");
  await offered(page, ".wf-settings .pair-rows[data-name=deliver_to]", ["fixture"]);
  await page.fill(".wf-settings input[name=deliver_to_key]", "fixture");
  await page.fill(".wf-settings input[name=deliver_to_value]", "+15550001");
  await page.click("#wf-save");
  const stored = await eventually(async () => {
    const got = await harness.api("GET", `/api/workspaces/${wid}/workflows/${encodeURIComponent(id)}`);
    return got?.workflow?.nodes?.length === 3 ? got.workflow : null;
  }, "the workflow saved");
  const extra = Object.fromEntries(stored.nodes.map((n) => [n.id, n.extra]));
  assert.deepEqual([extra[routineNode].routine, extra[skillNode].skill, extra[fileNode].path], [routineId, "greeter", "ledger/book.txt"]);
  const follow = Object.fromEntries(stored.nodes.map((n) => [n.id, n.interactions]));
  assert.deepEqual(follow[routineNode], [{ id: "task-1", kind: "task", label: "", enabled: true,
    config: { group: gid, title: "Review " + name, assignee: "ana" } }]);
  assert.equal(stored.name, name);
  assert.deepEqual(stored.meta.deliver_to, ["fixture|+15550001"]);
  await page.goto(harness.manager + `/#/workflows/w/${wid}/${encodeURIComponent(id)}`);
  await eventually(async () => (await page.$eval("#wf-workspace", (s) => s.selectedOptions[0]?.textContent || "").catch(() => "")) === "Office",
    "the workspace named on a saved workflow");
}

export default async function ({ harness, page }) {
  const space = await harness.api("POST", "/api/workspaces", { name: "Office", path: harness.workdir });
  const wid = space.id ?? space.workspace?.id;
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  await harness.api("POST", "/api/staff", { name: "bo", title: "Booker" });
  // A channel whose muted list names a peer.
  await harness.api("PUT", `/api/workspaces/${wid}/channels`, { id: "fixture", title: "Fixture", connector: "generic-webhook", workspace: wid });
  await harness.api("POST", `/api/workspaces/${wid}/channels/fixture/ignore`, { peer: "+15550001" });

  const { folder: skills } = await harness.api("GET", "/api/skills");
  for (const name of ["greeter", "mailer"]) {
    mkdirSync(join(skills, name), { recursive: true });
    writeFileSync(join(skills, name, "SKILL.md"), `---\nname: ${name}\ndescription: The ${name}\n---\nDo it.\n`);
  }
  mkdirSync(join(harness.workdir, "ledger"), { recursive: true });
  writeFileSync(join(harness.workdir, "ledger", "book.txt"), "1\n");
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  const room = (await harness.api("POST", "/api/groups", { title: "Ops", members: ["ana"] })).group;

  await channel({ harness, page, wid, lang: "en", title: "Front desk", id: "front-desk" });
  await staff({ harness, page, lang: "en", name: "clerk", folder: harness.workdir });
  await routine({ harness, page, lang: "en", title: "Weekly ledger", folder: harness.workdir });
  await secretaryBox({ harness, page, lang: "en" });
  await boardEvent({ harness, page, lang: "en", gid: room.id, title: "Offsite" });
  const routineId = [(await harness.api("GET", "/api/routines"))].flatMap((a) => (Array.isArray(a) ? a : a.routines || []))
    .find((r) => r.title === "Weekly ledger").id;
  await workflow({ harness, page, lang: "en", wid, name: "Ledger check", id: "ledger-check", routineId, label: "Routine", gid: room.id });
  await channel({ harness, page, wid, lang: "fa", title: "میز پذیرش", id: "میز-پذیرش" });
  await staff({ harness, page, lang: "fa", name: "dabir", folder: harness.workdir });
  await routine({ harness, page, lang: "fa", title: "دفتر هفتگی", folder: harness.workdir });
  await secretaryBox({ harness, page, lang: "fa" });
  await boardEvent({ harness, page, lang: "fa", gid: room.id, title: "نشست بیرونی" });
  await workflow({ harness, page, lang: "fa", wid, name: "بررسی دفتر", id: "بررسی-دفتر", routineId, label: "روال", gid: room.id });
}
