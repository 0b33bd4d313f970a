// The debug capture page: its figures, the interface's own record of what
// went wrong added to the capture (the lines grow), clearing it, and the
// debug settings shown as the manager gives them.
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

export default async function ({ harness, page }) {
  // Something for the interface's record: a call that fails.
  await page.goto(harness.manager + "/#/s/no-such-session");
  await page.waitForSelector("#chat-unreadable:not([hidden])");
  await page.click("#nav-help");
  await page.click('.sidenav a[href="#/help/debug"]');
  await page.waitForSelector("#debug-lines");
  const lines = async () => Number(await page.textContent("#debug-lines"));
  const before = await lines();
  await page.click("#debug-add");
  await eventually(async () => (await lines()) > before, "the record added to the capture");
  const stored = await harness.api("GET", "/api/debug/stream-capture");
  assert.match(typeof stored === "string" ? stored : JSON.stringify(stored), /no-such-session/);

  await page.click("#debug-clear");
  await eventually(async () => (await lines()) === 0, "the capture cleared");
  const settings = await page.textContent("#main pre");
  assert.deepEqual(JSON.parse(settings), await harness.api("GET", "/api/settings/debug"));
}
