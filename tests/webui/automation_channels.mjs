// Channels and "Settings → Email" from the page: a channel made with the
// form (saved whole, its routing kept), a peer muted and unmuted, the
// channel deleted after a confirmation; an e-mail account added with a
// password that is stored but never shown or answered, changed without
// losing it, and removed.
import assert from "node:assert/strict";
import { eventually } from "../../frontend/e2e/lib.mjs";

export default async function ({ harness, page }) {
  const space = await harness.api("POST", "/api/workspaces", { name: "Office", path: harness.workdir });
  const wid = space.id ?? space.workspace?.id;
  // The workflow a channel routes to is picked from the workspace's.
  await harness.api("POST", `/api/workspaces/${wid}/workflows`, {
    id: "orders", name: "Orders", nodes: [{ id: "go", kind: "start.on_demand", label: "", routes: ["done"], extra: {} }], edges: [],
  });
  const confirms = [];
  page.on("dialog", (d) => (confirms.shift() ? d.accept() : d.dismiss()));

  await page.goto(harness.manager + "/#/workflows/channels");
  await page.waitForSelector("#channel-new:not([disabled])");
  const kinds = await page.$$eval("#connector-list tr td:first-child", (l) => l.map((x) => x.textContent));
  assert.ok(kinds.includes("generic-webhook"), JSON.stringify(kinds));
  await page.click("#channel-new");
  // The id follows the title until it is edited under "Edit id".
  await page.fill('#channel-form [name="title"]', "Order hooks");
  assert.equal(await page.textContent("#channel-form .channel-id"), "order-hooks");
  await page.click("#channel-form .edit-id summary");
  await page.fill('#channel-form [name="id"]', "hooks");
  await page.fill('#channel-form [name="title"]', "Order hooks!");
  assert.equal(await page.textContent("#channel-form .channel-id"), "hooks", "an edited id stays");
  await page.selectOption('#channel-form [name="connector"]', "generic-webhook");
  await page.selectOption('#channel-form [name="workspace"]', wid);
  await page.selectOption('#channel-form [name="routing_mode"]', "workflow");
  await page.selectOption('#channel-form select[name="routing_workflow"]', "orders");
  await page.click('#channel-form button[type="submit"]');
  await page.waitForSelector('#channel-list li[data-id="hooks"]');
  const stored = (await harness.api("GET", `/api/workspaces/${wid}/channels`)).channels.find((c) => c.id === "hooks");
  assert.equal(stored.title, "Order hooks!");
  assert.equal(stored.workspace, wid);
  assert.deepEqual([stored.routing.mode, stored.routing.workflow], ["workflow", "orders"]);

  const card = '#channel-list li[data-id="hooks"]';
  await page.fill(`${card} .muted-peers input`, "alice");
  await page.click(`${card} .muted-peers button[type="submit"]`);
  await page.waitForSelector(`${card} li[data-peer="alice"]`);
  await page.click(`${card} li[data-peer="alice"] button`);
  await eventually(async () => (await page.$$(`${card} li[data-peer]`)).length === 0, "alice unmuted");

  confirms.push(false);
  await page.click(`${card} .channel-delete`);
  assert.ok((await harness.api("GET", `/api/workspaces/${wid}/channels`)).channels.some((c) => c.id === "hooks"), "kept when refused");
  confirms.push(true);
  await page.click(`${card} .channel-delete`);
  await eventually(async () => (await page.$$(card)).length === 0, "the channel gone");

  // Settings → Email.
  await page.goto(harness.manager + "/#/settings/email");
  await page.waitForSelector("#email-add");
  // The button shows before the list has loaded.
  await eventually(async () => /No e-mail account yet/.test(await page.textContent("main")), "the empty list");
  await page.click("#email-add");
  // The account's own id waits under Advanced.
  assert.equal(await page.isVisible('#email-form [name="id"]'), false, "the id under Advanced");
  await page.click("#email-form .email-advanced summary");
  await page.fill('#email-form [name="id"]', "work");
  await page.fill('#email-form [name="address"]', "me@example.org");
  await page.fill('#email-form [name="imap_host"]', "imap.example.org");
  // The IMAP port left empty takes the usual one.
  await page.fill('#email-form [name="password"]', "pw-s3cret");
  await page.click('#email-form button[type="submit"]');
  await page.waitForSelector('#email-list li[data-id="work"]');
  assert.match(await page.textContent('#email-list li[data-id="work"]'), /Password stored/);
  const listed = await harness.api("GET", "/api/email-accounts");
  assert.deepEqual(listed.accounts[0].password, { set: true });
  assert.equal(listed.accounts[0].imap_port, 993);
  assert.match(await page.textContent('#email-list li[data-id="work"]'), /IMAP imap\.example\.org:993/);
  assert.doesNotMatch(await page.textContent('#email-list li[data-id="work"]'), /SMTP/);
  assert.ok(!(await page.content()).includes("pw-s3cret"), "the password is nowhere in the page");

  await page.click('#email-list li[data-id="work"] .email-edit');
  assert.equal(await page.inputValue('#email-form [name="password"]'), "");
  await page.fill('#email-form [name="name"]', "Work mail");
  await page.click('#email-form button[type="submit"]');
  await eventually(async () => /Work mail/.test(await page.textContent('#email-list li[data-id="work"]')), "the change shown");
  assert.deepEqual((await harness.api("GET", "/api/email-accounts")).accounts[0].password, { set: true }, "the password kept");

  confirms.push(true);
  await page.click('#email-list li[data-id="work"] .email-remove');
  await eventually(async () => /No e-mail account yet/.test(await page.textContent("main")), "the account removed");
}
