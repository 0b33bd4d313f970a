// /window/<tab id> is the standalone tab window: the manager answers it with
// the page (status 404, as fixed), whose script and styles load by absolute
// path, and which shows that one tab and nothing else.
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

export default async function ({ harness, page, out }) {
  const { tab } = await harness.api("POST", "/api/tabs", {
    app: "docs", url: "", title: "Notes", kind: "document", content: "Water the ferns",
  });
  const loaded = [];
  page.on("response", (r) => {
    const u = new URL(r.url());
    if (u.origin === harness.manager) loaded.push([u.pathname, r.status(), r.headers()["content-type"] || ""]);
  });
  const answer = await page.goto(harness.manager + "/window/" + encodeURIComponent(tab.id));
  assert.equal(answer.status(), 404);
  await eventually(async () => (await page.textContent("main.standalone"))?.includes("Water the ferns"), "the tab's text");
  const asset = (ext) => loaded.find(([p]) => p.startsWith("/assets/app-") && p.endsWith(ext));
  assert.equal(asset(".js")?.[1], 200, JSON.stringify(loaded));
  assert.match(asset(".js")[2], /javascript/);
  // The first screen's styles come inside the page.
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).display), "flex");
  assert.equal(loaded.some(([p]) => p.startsWith("/window/") && p !== "/window/" + tab.id), false, JSON.stringify(loaded));
  // Only the tab: no navigation, no chat.
  assert.equal(await page.locator(".topbar, #composer").count(), 0);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontFamily.length > 0), true);
  await page.screenshot({ path: out + "/standalone.png" });

  await page.goto(harness.manager + "/window/no-such-tab");
  await eventually(async () => (await page.textContent("main.standalone")) === "Tab not found", "the missing tab");
}
