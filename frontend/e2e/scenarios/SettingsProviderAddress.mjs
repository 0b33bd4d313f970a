// A provider's key belongs to the address it was saved with. In the edit
// form, a new address asks for its key (the field is required and says
// why) and the form is not sent without one; with the key for the new
// address it is saved. Moved without a key from outside the page, the
// provider keeps no key, and the page says so on its card.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

export default async function ({ harness, page }) {
  const p = await addProvider(harness);
  const home = p.base_url;  // as the manager keeps it
  const base = `/api/providers/${encodeURIComponent(p.id)}`;
  const card = `.provider[data-id="${p.id}"]`;
  await page.goto(harness.manager + "/#/settings");
  await page.waitForSelector(`${card} .edit-provider`);
  await page.click(`${card} .edit-provider`);
  const form = `${card} .edit-provider-form`;
  const key = `${form} input[name=api_key]`;
  assert.equal(await page.getAttribute(key, "required"), null, "the same address asks for no key");

  const moved = "http://127.0.0.1:9/v1";
  await page.fill(`${form} input[name=base_url]`, moved);
  await page.waitForSelector(`${form} [role=note]`);
  assert.match(await page.textContent(`${form} [role=note]`), /belongs to the old address/);
  assert.notEqual(await page.getAttribute(key, "required"), null, "a new address asks for its key");
  await page.click(`${form} button[type=submit]`);
  assert.equal(await page.evaluate((s) => document.querySelector(s).validity.valueMissing, key), true);
  const unchanged = await harness.api("GET", base);
  assert.equal(unchanged.base_url, home, "nothing was sent without the key");
  assert.equal(unchanged.api_key_set, true);

  // Back to the old address: no key is asked for.
  await page.fill(`${form} input[name=base_url]`, home);
  await eventually(async () => (await page.$(`${form} [role=note]`)) === null, "the note gone");

  await page.fill(`${form} input[name=base_url]`, moved);
  await page.fill(key, "sk-for-the-new-address");
  await page.click(`${form} button[type=submit]`);
  await eventually(async () => (await harness.api("GET", base)).base_url === moved, "the new address saved");
  assert.equal((await harness.api("GET", base)).api_key_set, true, "with its key");
  assert.equal((await page.content()).includes("sk-for-the-new-address"), false, "the key is not shown");

  // Moved from outside the page without a key: none is kept, and said.
  const answer = await harness.api("PATCH", base, { base_url: home });
  assert.equal(answer.notice, "the key was kept for the old address: enter it again for the new one");
  assert.equal(answer.api_key_set, false);
  await page.reload();
  await eventually(async () => /no key/.test(await page.textContent(card)), "the card says there is no key");
}
