// A long chat keeps only the rows in view (and a margin) in the page: it
// opens at its end, the rows drawn are always a run of the messages in
// order, a change to a message out of view shows once scrolled to it, and
// a fold opened by hand is still open after its row left the page and came
// back.
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

const drawn = (page) => page.$$eval("#messages > li", (l) => l.map((e) => e.dataset.id));

function assertRun(ids, all) {
  assert.ok(ids.length > 0 && ids.length < 200, `${ids.length} rows in the page`);
  const start = all.indexOf(ids[0]);
  assert.deepEqual(ids, all.slice(start, start + ids.length), "the rows drawn are a run in order");
}

export default async function ({ harness, page }) {
  const COUNT = 1000;
  const session = await harness.api("POST", "/api/sessions", {});
  const messages = Array.from({ length: COUNT }, (_, i) => ({
    id: "m" + i, role: i % 2 ? "assistant" : "user", content: `message ${i}\n\nwith a second paragraph`,
    parts: i === 1 ? [{ type: "tool", id: "tool-1-0", name: "read_file", state: "complete", input: { path: "a.txt" }, output: "the body" }] : [],
    completed_at: "2026-01-01T00:00:00Z",
  }));
  const all = messages.map((m) => m.id);
  await page.route((u) => u.pathname === "/api/sessions/" + session.id, (r) =>
    r.fulfill({ status: 200, contentType: "application/json",
      body: JSON.stringify({ session: { ...session, state: "idle" }, messages, todos: [] }) }));
  await page.goto(harness.manager + "/#/s/" + encodeURIComponent(session.id));
  await page.waitForSelector(`#messages li[data-id="m${COUNT - 1}"]`);
  const atTheEnd = () => page.evaluate(() => {
    const l = document.getElementById("messages");
    return l.scrollHeight - l.scrollTop - l.clientHeight < 4;
  });
  await eventually(atTheEnd, "the end of the chat in view");
  assertRun(await drawn(page), all);

  // The last row grows while a scroll event is on its way (as when a font
  // arrives late): the view still follows the end.
  await page.evaluate(() => {
    const l = document.getElementById("messages");
    l.lastElementChild.style.paddingBottom = "400px";
    l.dispatchEvent(new Event("scroll"));
  });
  await eventually(atTheEnd, "the end in view after the last row grew");

  // The last row shrinks, the browser moves the view up to the new end,
  // and the row grows again before that move's scroll event arrives (as
  // when a script reads the layout in between): nobody scrolled, and the
  // view still follows the end.
  await page.evaluate(() => {
    const l = document.getElementById("messages");
    l.lastElementChild.style.paddingBottom = "";
    void l.scrollHeight;
    l.lastElementChild.style.paddingTop = "60px";
  });
  await eventually(atTheEnd, "the end in view after the last row shrank and grew");

  // Something beside the list grows (the composer, a notice) and the list
  // gets shorter: the end stays in view.
  await page.evaluate(() => {
    const block = document.createElement("div");
    block.id = "e2e-block";
    block.style.cssText = "height: 200px; flex: none";
    document.getElementById("messages").after(block);
  });
  await eventually(atTheEnd, "the end in view after the list got shorter");
  await page.evaluate(() => document.getElementById("e2e-block").remove());

  // A message far out of view changes; it shows so once scrolled to.
  await page.evaluate(() => window.PeluNox.applyEvent("message.updated", { message_id: "m3", content: "changed early" }));
  // The reader scrolls with the wheel over the list.
  const box = await page.locator("#messages").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await eventually(async () => {
    await page.mouse.wheel(0, -3000);
    return (await drawn(page)).includes("m0");
  }, "the top of the chat drawn");
  assertRun(await drawn(page), all);
  assert.match(await page.textContent('#messages li[data-id="m3"]'), /changed early/);

  // A fold opened by hand, scrolled away and back.
  await page.click('#messages li[data-id="m1"] .part-tool summary');
  await eventually(async () => {
    await page.evaluate(() => { const l = document.getElementById("messages"); l.scrollTop = l.scrollHeight; });
    return !(await drawn(page)).includes("m1");
  }, "the fold's row out of the page");
  await eventually(async () => {
    await page.mouse.wheel(0, -50000);
    return (await drawn(page)).includes("m1");
  }, "the fold's row back");
  assert.equal(await page.$eval('#messages li[data-id="m1"] .part-tool', (d) => d.open), true);
  assertRun(await drawn(page), all);
}
