// A secret set from the page is listed by name only: its value is in no
// answer the page receives, in no answer of the secrets routes and nowhere
// in the page afterwards, also after a reload. A revoked name stays listed
// (its value is gone), as the manager keeps it.
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

const VALUE = "tok-e2e-4f1c9a7d2b";

export default async function ({ harness, page }) {
  const bodies = [];
  page.on("response", async (r) => {
    try {
      bodies.push(r.url() + " " + (await r.text()));
    } catch {
      // Streams and redirects have no body to read.
    }
  });
  page.on("dialog", (d) => d.accept());
  await page.goto(harness.manager + "/#/settings/secrets");
  await page.waitForSelector("#secrets-view .state-empty");
  await page.fill("#secret-form [name=name]", "telegram-token");
  await page.fill("#secret-form [name=value]", VALUE);
  await page.click("#secret-form button[type=submit]");
  await page.waitForSelector('[data-secret="telegram-token"]');
  assert.equal(await page.inputValue("#secret-form [name=value]"), "", "the typed value is cleared");

  const pageHolds = () => page.evaluate((v) => document.documentElement.outerHTML.includes(v) ||
    [...document.querySelectorAll("input, textarea")].some((e) => e.value.includes(v)), VALUE);
  assert.equal(await pageHolds(), false);
  await page.reload();
  await page.waitForSelector('[data-secret="telegram-token"]');
  assert.equal(await pageHolds(), false);
  for (const path of ["/api/secrets", "/api/settings/modules", "/api/providers"]) {
    const text = JSON.stringify(await harness.api("GET", path));
    assert.ok(!text.includes(VALUE), path + " answers the value");
  }
  assert.deepEqual((await harness.api("GET", "/api/secrets")).keys, ["telegram-token"]);
  const leaked = bodies.filter((b) => b.includes(VALUE));
  assert.deepEqual(leaked, [], "answers that carry the value");

  await page.click('[data-secret="telegram-token"] .remove');
  await eventually(async () => (await page.textContent("#secrets-view")).includes("The secret telegram-token is revoked."),
    "the revoke said");
  assert.deepEqual((await harness.api("GET", "/api/secrets")).keys, ["telegram-token"]);
  assert.equal(await pageHolds(), false);
}
