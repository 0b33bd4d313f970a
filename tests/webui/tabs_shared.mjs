// Ten tabs on one manager: all of them load their screens (the browser
// holds one event stream for them all, not one per tab), a company or a
// language chosen in one tab is the one of every tab within a second, and
// live events still reach every tab after the tab holding the stream is
// closed.
import assert from "node:assert/strict";
import { eventually, everywhere } from "../../frontend/e2e/lib.mjs";

const TABS = 10;

export default async function ({ harness, context, page }) {
  await harness.api("PATCH", "/api/settings/modules", { companies_enabled: true });
  const acme = (await harness.api("POST", "/api/companies", { name: "Acme" })).company;
  await harness.api("POST", "/api/staff", { name: "ana" });
  await harness.api("POST", "/api/staff", { name: "bo" }, { "x-company-id": acme.id });

  const streams = [];
  context.on("request", (r) => {
    if (new URL(r.url()).pathname === "/api/events") streams.push(r.frame().page());
  });
  const pages = [page];
  for (let i = 1; i < TABS; i++) pages.push(await context.newPage());
  await Promise.all(pages.map((p) => p.goto(harness.manager + "/#/office/staff")));
  await everywhere(pages, () => !!document.querySelector('table.staff-table tr[data-name="ana"]'), null, "every tab shows the staff");
  assert.equal(streams.length, 1, "one event stream for all the tabs");

  // A company chosen in one tab.
  await pages[3].selectOption("#company-switch", acme.id);
  const company = await everywhere(pages, (id) =>
    document.querySelector("#company-switch")?.value === id && !!document.querySelector('table.staff-table tr[data-name="bo"]'),
  acme.id, "every tab in Acme");
  assert.ok(company < 1000, `the company reached every tab in ${company} ms`);

  // A language chosen in another.
  await pages[6].selectOption("#lang-switch", "fa");
  const language = await everywhere(pages, () => document.documentElement.dir === "rtl", null, "every tab in Persian");
  assert.ok(language < 1000, `the language reached every tab in ${language} ms`);
  await pages[6].selectOption("#lang-switch", "en");
  await everywhere(pages, () => document.documentElement.dir !== "rtl", null, "every tab back in English");

  // The tab holding the stream goes; another takes it over and events come on.
  const holder = streams[0];
  await holder.close();
  const left = pages.filter((p) => p !== holder);
  await harness.api("PATCH", "/api/settings/modules", { companies_enabled: false });
  await everywhere(left, () => !document.querySelector("#company-switch"), null, "the module switch seen live in every tab");
  // The browser's report of the new request may reach us after the pages
  // have already drawn what its first frames brought.
  await eventually(() => streams.length >= 2, "the stream opened again", 5000);
  assert.equal(streams.length, 2, "the stream opened again in one other tab");
  assert.ok(left.includes(streams[1]));
}
