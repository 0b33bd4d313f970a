// A company, two staff members and a room made from the page; a message
// posted in the room brings the members' turns, which appear live in the
// order of their priorities and are still there after a reload. Everything
// made goes to the company chosen on the page.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
const answer = (text) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
  function: { name: "final_answer", arguments: JSON.stringify({ answer: text }) } }] });
const log = (page) => page.$$eval(".room-log .room-msg", (l) => l.map((e) => [e.dataset.author, e.querySelector(".md").textContent.trim()]));

async function addStaff(page, name, title) {
  await page.goto(page.url().replace(/#.*$/, "") + "#/office/staff");
  await page.click("#new-staff");
  await page.fill(".staff-form input[name=name]", name);
  await page.fill(".staff-form input[name=title]", title);
  await page.click(".staff-form button[type=submit]");
  await page.waitForSelector(`#staff-member-title:has-text("${name}")`);
}

export default async function ({ harness, page }) {
  await addProvider(harness);
  await harness.api("PATCH", "/api/settings/modules", { companies_enabled: true, groups_enabled: true });
  page.on("dialog", (d) => d.accept());

  await page.goto(harness.manager + "/#/office");
  await page.fill("#company-form input[name=name]", "Acme");
  await page.click("#company-form button[type=submit]");
  // The page offers to work in the new company at once (accepted above).
  await eventually(async () => (await page.textContent("#workspaces-list")).includes("Acme"), "the workspaces of Acme");
  const acme = (await harness.api("GET", "/api/companies")).companies.find((c) => c.name === "Acme");
  assert.equal(await page.inputValue("#company-switch"), acme.id);

  await addStaff(page, "ana", "Analyst");
  await addStaff(page, "bo", "Booker");
  const inAcme = await harness.api("GET", "/api/staff", undefined, { "x-company-id": acme.id });
  assert.deepEqual(inAcme.staff.map((s) => s.name).filter((n) => n !== "secretary").sort(), ["ana", "bo"]);
  const inDefault = await harness.api("GET", "/api/staff");
  assert.ok(!inDefault.staff.some((s) => s.name === "ana"), "made in the chosen company only");

  // bo speaks first: the lower priority.
  await page.goto(harness.manager + "/#/office/rooms-new");
  await page.fill(".room-form input[name=title]", "Planning");
  await page.check(".room-form input[name=member-ana]");
  await page.check(".room-form input[name=member-bo]");
  await page.fill(".room-form input[name=priority-ana]", "5");
  await page.fill(".room-form input[name=priority-bo]", "-1");
  await page.click(".room-form button[type=submit]");
  await page.waitForSelector("#room-title:has-text('Planning')");
  // The company's Secretary joins every room on its own, at priority 0.
  assert.deepEqual(await page.$$eval(".turn-order li", (l) => l.map((e) => e.dataset.name)), ["bo", "secretary", "ana"]);
  const room = (await harness.api("GET", "/api/groups", undefined, { "x-company-id": acme.id })).groups[0];
  assert.equal(room.company_id, acme.id);
  assert.deepEqual(room.member_priorities, { ana: 5, bo: -1, secretary: 0 });

  await harness.command("step " + JSON.stringify({ sse: [answer("Bo books the hall.")] }));
  await harness.command("step " + JSON.stringify({ sse: [answer("The secretary notes it.")] }));
  await harness.command("step " + JSON.stringify({ sse: [answer("Ana checks the budget.")] }));
  const seen = [];
  await page.exposeFunction("__turn", (who) => seen.push(who));
  await page.evaluate(() => new MutationObserver(() => {
    const on = document.querySelector(".turn-order li.holding");
    if (on) window.__turn(on.dataset.name);
  }).observe(document.querySelector(".turn-strip"), { subtree: true, childList: true, attributes: true }));
  await page.fill("#room-input", "Plan the offsite");
  await page.press("#room-input", "Enter");
  const expected = [["admin", "Plan the offsite"], ["bo", "Bo books the hall."], ["secretary", "The secretary notes it."],
    ["ana", "Ana checks the budget."]];
  await eventually(async () => JSON.stringify((await log(page)).slice(0, 4)) === JSON.stringify(expected), "both replies, bo first");
  // The turn strip followed the turns as they ran.
  assert.deepEqual([...new Set(seen)].slice(0, 3), ["bo", "secretary", "ana"]);

  await page.reload();
  await page.waitForSelector(".room-log");
  assert.deepEqual((await log(page)).slice(0, 4), expected);

  // The room's PUT replaces the whole record: an edit of the title from the
  // page keeps everything else as it was.
  await page.check("input[name=room-auto-output]");
  await eventually(async () => (await harness.api("GET", `/api/groups/${room.id}`)).group.auto_output === true, "auto output on");
  await page.click(".room-side a.button[href$='/edit']");
  await page.fill(".room-form input[name=title]", "Offsite planning");
  await page.click(".room-form button[type=submit]");
  await page.waitForSelector("#room-title:has-text('Offsite planning')");
  const edited = (await harness.api("GET", `/api/groups/${room.id}`)).group;
  assert.deepEqual([edited.auto_output, edited.enabled, edited.members, edited.member_priorities],
    [true, true, ["ana", "bo", "secretary"], { ana: 5, bo: -1, secretary: 0 }]);

  // A staff member's PUT merges: the title changed on the page, the persona
  // and the brief left as they were.
  const before = await harness.api("GET", "/api/staff/ana");
  await page.goto(harness.manager + "/#/office/staff/ana");
  await page.fill(".staff-form input[name=title]", "Chief analyst");
  await page.click(".staff-form button[type=submit]");
  await eventually(async () => (await harness.api("GET", "/api/staff/ana")).staff.title === "Chief analyst", "the new title");
  const after = await harness.api("GET", "/api/staff/ana");
  assert.deepEqual([after.persona, after.brief], [before.persona, before.brief]);
}
