// A workflow's times made through the designer alone, in English and in
// Persian: a schedule typed as cron and read back in words with its next
// time, a delay and a time-out as an amount and a unit (kept in seconds), a
// reply's peer offered from the people the channel has talked with, an
// archive step's file picked in the workspace, an interface step's
// interface offered from those its channel can carry out and its target
// from the people the channel has talked with, a room event's start from a
// date-time field (the Jalali calendar's in Persian), and
// steps connected by dragging a route's port from one node onto another:
// every node shows its ports, chosen or not.
// The saved draft is read back from the manager equal to what was chosen.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../../frontend/e2e/lib.mjs";

async function addNode(page, kind) {
  const before = await page.$$eval("#wf-nodes li", (l) => l.length);
  await page.click(`.wf-kind[data-kind="${kind}"]`);
  await eventually(async () => (await page.$$eval("#wf-nodes li", (l) => l.length)) === before + 1, `the ${kind} node added`);
  return page.getAttribute(".wf-inspector", "data-node");
}

export default async function ({ harness, page, out }) {
  const root = join(harness.workdir, "space");
  mkdirSync(root, { recursive: true });
  const space = await harness.api("POST", "/api/workspaces", { name: "Space", path: root });
  const wid = space.id ?? space.workspace?.id;
  const desk = await harness.api("PUT", `/api/workspaces/${wid}/channels`, {
    id: "desk", title: "Desk", connector: "generic-webhook", workspace: wid,
    capabilities: { interfaces: [{ name: "send_message", title: "Send a message" }, { name: "pin_message", title: "Pin a message" }] },
  });
  assert.ok(!desk.error, JSON.stringify(desk));
  const cases = [
    { lang: "en", name: "Morning round", words: /^Monday to Friday at 09:00 · next /, delay: ["90", "minutes"], timeout: ["2", "days"], routes: "Routes" },
    { lang: "fa", name: "دور صبح", words: /^دوشنبه تا جمعه ساعت ۰۹:۰۰ · نوبت بعد /, delay: ["3", "hours"], timeout: ["45", "seconds"], routes: "مسیرها" },
  ];
  for (const c of cases) {
    await page.goto(harness.manager + "/#/workflows/graph");
    await page.waitForSelector("#lang-switch");
    if ((await page.evaluate(() => document.documentElement.lang)) !== c.lang) {
      await page.selectOption("#lang-switch", c.lang);
      await eventually(async () => (await page.evaluate(() => document.documentElement.lang)) === c.lang, c.lang + " chosen");
    }
    await page.fill("#wf-name", c.name);
    await page.selectOption("#wf-workspace", wid);
    const id = await page.inputValue("#wf-id");

    const start = await addNode(page, "start.schedule");
    // The routes are a list of their own, not a text to split.
    assert.equal((await page.textContent(".wf-inspector .list-field")).startsWith(c.routes), true);
    await page.fill('.wf-inspector [data-setting="cron"]', "0 9 * * 1-5");
    await eventually(async () => c.words.test(await page.textContent(".wf-inspector .cron-reading")), c.lang + ": the schedule in words");
    await page.fill('.wf-inspector [data-setting="cron"]', "0 9 * *");
    await eventually(async () => (await page.$(".wf-inspector .cron-reading.state-error")) !== null, "a schedule that is not one said so");
    await page.fill('.wf-inspector [data-setting="cron"]', "0 9 * * 1-5");

    const pause = await addNode(page, "wait.delay");
    await page.selectOption('.wf-inspector select[name="delay_secs-unit"]', c.delay[1]);
    await page.fill('.wf-inspector input[name="delay_secs"]', c.delay[0]);
    const wait = await addNode(page, "wait.reply");
    await page.selectOption('.wf-inspector select[name="timeout_secs-unit"]', c.timeout[1]);
    await page.fill('.wf-inspector input[name="timeout_secs"]', c.timeout[0]);
    assert.equal(await page.getAttribute('.wf-inspector input[data-setting="peer"]', "list"), "wf-peers");

    // The file an archive step files is picked like any other path.
    await addNode(page, "act.archive");
    assert.equal(await page.$$eval(".wf-inspector .pick-file", (l) => l.length), 1, "a picker for the archived file");

    const iface = await addNode(page, "act.interface");
    await page.selectOption('.wf-inspector select[data-setting="channel"]', "desk");
    await eventually(async () => JSON.stringify(await page.$$eval("#wf-interfaces option", (l) => l.map((o) => [o.value, o.textContent]))) ===
      JSON.stringify([["send_message", "Send a message"], ["pin_message", "Pin a message"]]), "the channel's interfaces offered");
    assert.equal(await page.getAttribute('.wf-inspector input[data-setting="interface"]', "list"), "wf-interfaces");
    await page.fill('.wf-inspector input[data-setting="interface"]', "pin_message");
    assert.equal(await page.getAttribute('.wf-inspector input[data-setting="target"]', "list"), "wf-peers");
    await page.fill('.wf-inspector input[data-setting="target"]', "ana");

    const event = await addNode(page, "act.group.event");
    const moment = '.wf-inspector .date-field input[name="start"]';
    assert.equal(await page.getAttribute(moment, "type"), c.lang === "fa" ? "text" : "datetime-local");
    await page.fill(moment, c.lang === "fa" ? "۱۴۱۰/۰۲/۱۴ ۱۰:۰۰" : "2031-05-04T10:00");
    assert.equal(await page.$$eval(".wf-inspector .date-field .pick-date", (l) => l.length), 1, "a calendar for the start");

    // Every node has a port per route, on its outgoing side (the left in
    // Persian), whichever node is chosen.
    await page.click(`#wf-nodes li[data-node="${pause}"] button`);
    const ports = (ids) => page.evaluate((ids) => {
      const cy = document.getElementById("wf-canvas").cy;
      return Object.fromEntries(ids.map((id) => [id, cy.nodes(".port").filter((p) => p.data("owner") === id)
        .map((p) => [p.data("route"), Math.sign(p.position("x") - cy.getElementById(id).position("x"))])]));
    }, ids);
    const side = c.lang === "fa" ? -1 : 1;
    await eventually(async () => JSON.stringify(await ports([start, wait])) === JSON.stringify({
      [start]: [["done", side]], [wait]: [["reply", side], ["timeout", side]],
    }), "the ports of the nodes not chosen");
    // Connected by dragging a port of a node that is not chosen onto another.
    // The canvas may be drawn again while a drag runs (the draft checked by
    // the manager meanwhile), so a drag that did not connect is tried again
    // from where the port is then.
    const drag = async (from, route, to) => {
      const port = `port\u0000${from}\u0000${route}`;
      const edge = `.wf-edges li[data-edge="${from}-${route}-${to}"]`;
      await eventually(async () => {
        if (await page.$(edge)) return true;
        if (!(await page.evaluate((id) => document.getElementById("wf-canvas").cy.getElementById(id).nonempty(), port))) return false;
        const [a, b] = await page.evaluate(([id, to]) => {
          const canvas = document.getElementById("wf-canvas");
          const r = canvas.getBoundingClientRect();
          const at = (e) => ({ x: r.left + e.renderedPosition().x, y: r.top + e.renderedPosition().y });
          return [at(canvas.cy.getElementById(id)), at(canvas.cy.getElementById(to))];
        }, [port, to]);
        await page.mouse.move(a.x, a.y);
        await page.mouse.down();
        for (let i = 1; i <= 8; i++) await page.mouse.move(a.x + ((b.x - a.x) * i) / 8, a.y + ((b.y - a.y) * i) / 8);
        await page.mouse.up();
        return eventually(async () => (await page.$(edge)) !== null, "the edge drawn", 3000).catch(() => false);
      }, `${from} -${route}-> ${to} connected`, 60000);
    };
    await page.click("#wf-fit");
    await drag(start, "done", pause);
    await drag(wait, "timeout", pause);
    await page.screenshot({ path: `${out}/ports-${c.lang}.png` });

    await page.click("#wf-save");
    await eventually(async () => !!(await page.$("#wf-note")), "saved");
    const stored = await eventually(async () => {
      const answer = await harness.api("GET", `/api/workspaces/${wid}/workflows/${encodeURIComponent(id)}`);
      return answer.workflow ? answer : false;
    }, "the draft stored");
    const extra = (n) => stored.workflow.nodes.find((x) => x.id === n)?.extra;
    const secs = { seconds: 1, minutes: 60, hours: 3600, days: 86400 };
    assert.deepEqual(extra(start), { cron: "0 9 * * 1-5" });
    assert.deepEqual(extra(iface), { channel: "desk", interface: "pin_message", target: "ana" });
    assert.equal(extra(event).start, "2031-05-04T10:00");
    assert.equal(Number(extra(pause).delay_secs), Number(c.delay[0]) * secs[c.delay[1]]);
    assert.equal(Number(extra(wait).timeout_secs), Number(c.timeout[0]) * secs[c.timeout[1]]);
    assert.deepEqual(stored.workflow.edges.map((e) => [e.from, e.route, e.to]), [[start, "done", pause], [wait, "timeout", pause]]);
    // Read again, a delay shows in the largest unit it fills.
    await page.click(`#wf-nodes li[data-node="${pause}"] button`);
    assert.equal(await page.inputValue('.wf-inspector select[name="delay_secs-unit"]'), c.delay[1]);
    assert.equal(await page.inputValue('.wf-inspector input[name="delay_secs"]'), c.delay[0]);
  }
}
