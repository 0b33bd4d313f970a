// Records made through the page's fields and pickers alone, in English and in
// Persian, with no JSON and no id typed: each read back from the manager
// equal to what was chosen.
import assert from "node:assert/strict";
import { eventually } from "../../frontend/e2e/lib.mjs";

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
  const offered = await page.$$eval('#channel-form .list-field[data-name=allow_from] datalist option', (l) => l.map((o) => o.value));
  assert.ok(offered.includes("+15550001"), JSON.stringify(offered));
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

export default async function ({ harness, page }) {
  const space = await harness.api("POST", "/api/workspaces", { name: "Office", path: harness.workdir });
  const wid = space.id ?? space.workspace?.id;
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  await harness.api("POST", "/api/staff", { name: "bo", title: "Booker" });
  // A channel whose muted list names a peer.
  await harness.api("PUT", `/api/workspaces/${wid}/channels`, { id: "fixture", title: "Fixture", connector: "generic-webhook", workspace: wid });
  await harness.api("POST", `/api/workspaces/${wid}/channels/fixture/ignore`, { peer: "+15550001" });

  await channel({ harness, page, wid, lang: "en", title: "Front desk", id: "front-desk" });
  await channel({ harness, page, wid, lang: "fa", title: "میز پذیرش", id: "میز-پذیرش" });
}
