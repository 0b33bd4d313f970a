// The office board follows the room: a task that a member's tool call puts
// on the board appears without a reload; marking it done on the page moves
// it out of the open list and into the briefing's "done" section; an event
// booked on the page shows under its day. From the room, a trigger fired
// with inputs and an interaction run with arguments.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
const call = (name, args) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
  function: { name, arguments: JSON.stringify(args) } }] });

export default async function ({ harness, page }) {
  await addProvider(harness);
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  const room = (await harness.api("POST", "/api/groups", {
    title: "Ops", members: ["ana"],
    triggers: [{ id: "shift", kind: "interval", label: "Shift", config: { every_secs: 86400, template: "Shift ${shift} starts" } }],
    interactions: [{ id: "order", kind: "task", label: "Order", config: { title: "Order ${what}", assignee: "ana" } }],
  })).group;

  await page.goto(harness.manager + "/#/office/board/" + room.id);
  await page.waitForSelector(".board-tasks .state-empty");

  await harness.command("step " + JSON.stringify({ sse: [call("group_tasks", {
    operation: "create", group_id: room.id, title: "Book the hall", assignee: "ana", priority: "urgent" })] }));
  await harness.command("step " + JSON.stringify({ sse: [call("final_answer", { answer: "Task added." })] }));
  await harness.api("POST", `/api/groups/${room.id}/messages`, { content: "Please book the hall" });
  const card = ".board-tasks .task-card:has-text('Book the hall')";
  await page.waitForSelector(card, { timeout: 30000 });
  assert.match(await page.textContent(card), /ana/);

  await page.fill(`${card} input`, "Hall A, Friday");
  await page.click(`${card} button.done`);
  await eventually(async () => (await page.$(card)) === null, "the done task out of the open list");
  await page.check(".board-tasks input[name=include_done]");
  await page.waitForSelector(`${card}.done`);

  await page.fill("#event-form input[name=title]", "Offsite");
  await page.fill("#event-form input[name=start]", "2031-05-04T10:00");
  await page.click("#event-form button[type=submit]");
  await page.waitForSelector(".event-day:has(h3:has-text('4 May 2031')) .event-card:has-text('Offsite')");

  await page.selectOption("#board-room", "");
  await page.waitForSelector(".today .digest");
  const digest = await page.textContent(".today .digest");
  assert.match(digest, /Done since yesterday:\n• Book the hall — Hall A, Friday/);
  assert.ok(await page.$(".today .event-card:has-text('Offsite')"), "the coming event in the briefing's list");

  await page.goto(harness.manager + "/#/office/rooms/" + room.id);
  await page.fill("form.fire[data-id=shift] input[name=inputs_value]", "night");
  await page.click("form.fire[data-id=shift] button[type=submit]");
  await page.waitForSelector(".room-msg.role-trigger:has-text('Shift night starts')");
  await page.fill("form.run[data-id=order] input[name=args_value]", "chairs");
  await page.click("form.run[data-id=order] button[type=submit]");
  await page.waitForSelector("form.run[data-id=order] pre.result");
  await page.waitForSelector(".room-msg.role-system:has-text('Order chairs')");
  const open = (await harness.api("GET", `/api/groups/${room.id}/office/tasks`)).tasks.map((t) => [t.title, t.assignee]);
  assert.deepEqual(open, [["Order chairs", "ana"]]);
}
