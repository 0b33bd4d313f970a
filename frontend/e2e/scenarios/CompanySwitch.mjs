// The company switcher shows when the manager has several companies; the
// company chosen there goes with every company-scoped call (and with no
// other), survives a reload, and the switcher follows the module switch
// live.
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

export default async function ({ harness, page }) {
  await harness.api("PATCH", "/api/settings/modules", { companies_enabled: true });
  const acme = (await harness.api("POST", "/api/companies", { name: "Acme" })).company;
  const made = await harness.api("POST", "/api/workspaces", { name: "Acme space", path: harness.workdir }, { "x-company-id": acme.id });
  assert.equal(made.name ?? made.workspace?.name, "Acme space", JSON.stringify(made));

  // The calls this scenario makes (the page's own polls, which may come at
  // any moment, are left out).
  const headers = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname === "/api/workspaces" || u.pathname === "/api/providers")
      headers.push([u.pathname, r.headers()["x-company-id"] ?? null]);
  });
  await page.goto(harness.manager + "/");
  await page.waitForSelector("#company-switch");
  const options = await page.$$eval("#company-switch option", (o) => o.map((x) => x.textContent));
  assert.deepEqual(options, ["Default", "Acme"]);

  const spaces = () => page.evaluate(() => window.PeluNox.call("GET", "/api/workspaces").then((l) => l.map((w) => w.name)));
  assert.deepEqual(await spaces(), []);
  await page.selectOption("#company-switch", acme.id);
  headers.length = 0;
  assert.deepEqual(await spaces(), ["Acme space"]);
  await page.evaluate(() => window.PeluNox.call("GET", "/api/providers"));
  assert.deepEqual(headers, [["/api/workspaces", acme.id], ["/api/providers", null]]);

  await page.reload();
  await page.waitForSelector("#company-switch");
  assert.equal(await page.inputValue("#company-switch"), acme.id);
  assert.deepEqual(await spaces(), ["Acme space"]);
  await page.selectOption("#company-switch", "default");
  headers.length = 0;
  assert.deepEqual(await spaces(), []);
  assert.deepEqual(headers, [["/api/workspaces", null]]);

  // The module switch changes the page without a reload.
  await harness.api("PATCH", "/api/settings/modules", { companies_enabled: false });
  await eventually(async () => (await page.locator("#company-switch").count()) === 0, "the switcher hidden");
}
