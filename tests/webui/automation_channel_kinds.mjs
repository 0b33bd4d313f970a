// Channel settings as forms: a webhook channel made from the page shows its
// address and a token, takes a post carrying that token (and refuses
// others), and a new token made later replaces it; a Telegram channel made
// from the form, its bot token typed once into a secret, polls a Bot API
// (a fake one on this machine, named in the form) with that token.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { eventually } from "../../frontend/e2e/lib.mjs";

async function post(base, path, body) {
  const res = await fetch(base + path, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
  return res.status;
}

export default async function ({ harness, page }) {
  const space = await harness.api("POST", "/api/workspaces", { name: "Office", path: harness.workdir });
  const wid = space.id ?? space.workspace?.id;
  const channels = async () => (await harness.api("GET", `/api/workspaces/${wid}/channels`)).channels;

  // The webhook channel.
  await page.goto(harness.manager + "/#/workflows/channels");
  await page.click("#channel-new:not([disabled])");
  await page.fill('#channel-form [name="title"]', "Hook main");
  await page.selectOption('#channel-form [name="connector"]', "generic-webhook");
  await page.selectOption('#channel-form [name="workspace"]', wid);
  assert.equal(await page.inputValue('#channel-form [name="hook_address"]'), harness.manager + "/hook/hook-main");
  const token = await page.inputValue('#channel-form [name="hook_token"]');
  assert.match(token, /^[0-9a-f]{48}$/);
  await page.click('#channel-form button[type="submit"]');
  await page.waitForSelector('#channel-list li[data-id="hook-main"]');
  assert.ok(!JSON.stringify(await channels()).includes(token), "the manager never answers the token");
  assert.equal(await post(harness.manager, "/hook/hook-main", { token, text: "hello" }), 202);
  assert.equal(await post(harness.manager, "/hook/hook-main", { token: "nope", text: "hello" }), 403);

  // Opened again: no token shown; a new one replaces it once saved.
  await page.click('#channel-list li[data-id="hook-main"] .channel-edit');
  assert.equal(await page.locator('#channel-form [name="hook_token"]').count(), 0);
  assert.match(await page.textContent("#channel-form .hook-token"), /A token is set/);
  await page.click("#channel-form .hook-token-new");
  const renewed = await page.inputValue('#channel-form [name="hook_token"]');
  assert.notEqual(renewed, token);
  await page.click('#channel-form button[type="submit"]');
  await page.waitForSelector("#channel-form", { state: "detached" });
  await eventually(async () => (await post(harness.manager, "/hook/hook-main", { token: renewed, text: "again" })) === 202, "the new token taken");
  assert.equal(await post(harness.manager, "/hook/hook-main", { token, text: "old" }), 403);

  // The Telegram channel, against a Bot API of our own.
  const calls = [];
  const bot = createServer((req, res) => {
    calls.push(req.url);
    setTimeout(() => {
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify(req.url.includes("/getUpdates") ? { ok: true, result: [] } : { ok: true, result: { id: 1, username: "fake_bot" } }));
    }, 200);
  });
  await new Promise((r) => bot.listen(0, "127.0.0.1", r));
  try {
    const botApi = `http://127.0.0.1:${bot.address().port}`;
    await page.click("#channel-new:not([disabled])");
    await page.fill('#channel-form [name="title"]', "TG main");
    await page.selectOption('#channel-form [name="connector"]', "telegram-api");
    await page.selectOption('#channel-form [name="workspace"]', wid);
    assert.equal(await page.locator('#channel-form [name="hook_token"]').count(), 0, "no hook token for a bot");
    await page.fill('#channel-form [name="token_ref_value"]', "123:secret-bot");
    await page.fill('#channel-form [name="base_url"]', botApi);
    await page.click('#channel-form button[type="submit"]');
    await page.waitForSelector('#channel-list li[data-id="tg-main"]');
    const tg = (await channels()).find((c) => c.id === "tg-main");
    assert.deepEqual(tg.config, { token_ref: "secret:channel-tg-main-token", base_url: botApi });
    assert.ok((await harness.api("GET", "/api/secrets")).keys.includes("channel-tg-main-token"));
    await eventually(() => calls.some((u) => u.startsWith("/bot123:secret-bot/getUpdates")), "the bot polled with its token", 20000);

    // Opened again, the secret is picked by name, and the JSON is there too.
    await page.click('#channel-list li[data-id="tg-main"] .channel-edit');
    assert.equal(await page.inputValue('#channel-form select[name="token_ref"]'), "secret:channel-tg-main-token");
    assert.deepEqual(JSON.parse(await page.inputValue('#channel-form [name="config"]')), tg.config);
    await page.click('#channel-form button[type="button"]:has-text("Cancel")');
  } finally {
    bot.closeAllConnections?.();
    await new Promise((r) => bot.close(r));
  }
}
