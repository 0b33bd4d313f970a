// A room's trigger and interaction made through their forms, not as JSON:
// the kinds under their names, the settings as fields (the interaction's
// assignee picked from the staff, an event's start and end from date-time
// pickers), saved as records the manager runs: the
// trigger fired from the room posts its message, the interaction makes its
// task for the member picked.
import assert from "node:assert/strict";

export default async function ({ harness, page }) {
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  await harness.api("POST", "/api/staff", { name: "bo", title: "Buyer" });

  await page.goto(harness.manager + "/#/office/rooms-new");
  await page.fill(".room-form input[name=title]", "Ops");
  await page.check(".room-form input[name=member-ana]");

  await page.click(".room-form .triggers button.add-trigger");
  const trigger = ".room-form .triggers .record";
  assert.equal(await page.$eval(`${trigger} select[aria-label="Kind"] option:checked`, (o) => o.textContent), "Every so often");
  const tid = await page.getAttribute(trigger, "data-id");
  await page.selectOption(`${trigger} select[name="${tid}-kind"]`, "schedule");
  await page.fill(`${trigger} input[name="${tid}-cron"]`, "30 7 * * 1");
  await page.fill(`${trigger} textarea[name="${tid}-template"]`, "Week ${week} begins");

  await page.click(".room-form .interactions button.add-interaction");
  const act = ".room-form .interactions .record";
  const aid = await page.getAttribute(act, "data-id");
  await page.fill(`${act} input[name="${aid}-title"]`, "Order ${what}");
  const staff = await page.$$eval(`${act} select[name="${aid}-assignee"] option`, (l) => l.map((o) => o.value).filter(Boolean));
  assert.ok(staff.includes("ana") && staff.includes("bo"), JSON.stringify(staff));
  await page.selectOption(`${act} select[name="${aid}-assignee"]`, "bo");
  await page.selectOption(`${act} select[name="${aid}-priority"]`, "urgent");
  await page.click(".room-form .interactions button.add-interaction");
  const eid = (await page.$$eval(act, (l) => l.map((r) => r.getAttribute("data-id")))).at(-1);
  const event = `${act}[data-id="${eid}"]`;
  await page.selectOption(`${event} select[name="${eid}-kind"]`, "event");
  await page.fill(`${event} input[name="${eid}-title"]`, "Offsite");
  assert.equal(await page.getAttribute(`${event} input[name="${eid}-start"]`, "type"), "datetime-local");
  await page.fill(`${event} input[name="${eid}-start"]`, "2031-05-04T10:00");
  // The day from the calendar, the time kept.
  await page.click(`${event} .field:has(input[name="${eid}-start"]) button.pick-date`);
  await page.click('dialog.calendar button[data-date="2031-05-06"]');
  assert.equal(await page.inputValue(`${event} input[name="${eid}-start"]`), "2031-05-06T10:00");
  await page.click(".room-form button[type=submit]");
  await page.waitForSelector("#room-title:has-text('Ops')");

  const room = (await harness.api("GET", "/api/groups")).groups.find((g) => g.title === "Ops");
  assert.deepEqual(room.triggers.map((x) => [x.kind, x.config.cron, x.config.template]), [["schedule", "30 7 * * 1", "Week ${week} begins"]]);
  assert.deepEqual(room.interactions.map((x) => [x.kind, x.config.title, x.config.assignee ?? x.config.start, x.config.priority ?? null]),
    [["task", "Order ${what}", "bo", "urgent"], ["event", "Offsite", "2031-05-06T10:00", null]]);

  // The rows offer the names the texts fill in.
  assert.equal(await page.inputValue(`form.fire[data-id="${tid}"] input[name=inputs_key]`), "week");
  await page.fill(`form.fire[data-id="${tid}"] input[name=inputs_value]`, "12");
  await page.click(`form.fire[data-id="${tid}"] button[type=submit]`);
  await page.waitForSelector(".room-msg.role-trigger:has-text('Week 12 begins')");
  assert.equal(await page.inputValue(`form.run[data-id="${aid}"] input[name=args_key]`), "what");
  await page.fill(`form.run[data-id="${aid}"] input[name=args_value]`, "paper");
  await page.click(`form.run[data-id="${aid}"] button[type=submit]`);
  await page.waitForSelector(`form.run[data-id="${aid}"] pre.result`);
  const tasks = (await harness.api("GET", `/api/groups/${room.id}/office/tasks`)).tasks.map((t) => [t.title, t.assignee, t.priority]);
  assert.deepEqual(tasks, [["Order paper", "bo", "urgent"]]);
}
