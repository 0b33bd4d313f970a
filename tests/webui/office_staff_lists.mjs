// The staff list names an assignment's workspace. A member's lists emptied
// from the member page: the last skill, the last assignment, the last guard
// scope and confirm-on entry removed and saved are gone in the manager, and
// what was not touched (the title) stays.
import assert from "node:assert/strict";
import { eventually } from "../../frontend/e2e/lib.mjs";

export default async function ({ harness, page }) {
  const space = await harness.api("POST", "/api/workspaces", { name: "Books", path: harness.workdir });
  const wid = space.id ?? space.workspace?.id;
  await harness.api("POST", "/api/staff", {
    name: "ana", title: "Analyst", skills: ["pdf"], guard_scope: ["/srv/books"], confirm_on: ["^rm"],
    assignments: [{ workspace: wid, task: "books" }],
  });

  // The list names the assignment's workspace, not its id.
  await page.goto(harness.manager + "/#/office/staff");
  const row = await eventually(async () => {
    const text = await (await page.waitForSelector('.staff-table tr[data-name="ana"]')).textContent();
    return text.includes("Books: books") ? text : null;
  }, "the workspace named");
  assert.ok(!row.includes(wid), row);

  await page.goto(harness.manager + "/#/office/staff/ana");
  await page.waitForSelector('.staff-form .list-field[data-name=skills] .chip[data-value="pdf"]');
  for (const [list, value] of [["skills", "pdf"], ["guard_scope", "/srv/books"], ["confirm_on", "^rm"]])
    await page.click(`.staff-form .list-field[data-name=${list}] .chip[data-value="${value}"] .chip-remove`);
  await page.click(".staff-form .assignment button.icon");
  assert.equal(await page.$$eval(".staff-form .assignment", (l) => l.length), 0);
  await page.click(".staff-form button[type=submit]");

  const member = await eventually(async () => {
    const s = (await harness.api("GET", "/api/staff/ana")).staff;
    return s.skills.length === 0 && s.assignments.length === 0 ? s : null;
  }, "the emptied lists in the manager");
  assert.deepEqual([member.guard.scope, member.guard.confirm_on, member.title], [[], [], "Analyst"]);
  // The page shows what the manager now holds, with no word of a list kept.
  await page.waitForSelector(".staff-form .list-field[data-name=skills]");
  assert.equal(await page.$$eval(".staff-form .chip", (l) => l.length), 0);
  assert.doesNotMatch(await page.textContent("main"), /still hold/);
}
