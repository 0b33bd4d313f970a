// The manager started again under open pages: it knows none of the keys the
// one before gave them. Every page says, in its own language, to open the
// interface again, within five seconds, and from then on asks nothing: no
// event stream, no call. A browser that comes back without a key gets the
// page that says how to open the interface, in the language it asks for.
import assert from "node:assert/strict";
import { eventually, openInterfaces } from "../../frontend/e2e/lib.mjs";

const TOLD_WITHIN_MS = 5000;
// Long enough for a few of the streams' retries and heartbeat checks.
const QUIET_MS = 7000;

export default async function ({ harness, browser, context, page }) {
  // Two English pages of one browser (they share one set of streams, which
  // one of them holds) and a Persian one of another browser.
  const choose = (lang) => {
    // Pages of no origin (about:blank) have no storage.
    if (location.protocol === "http:") localStorage.setItem("pelunox.lang", lang);
  };
  await context.addInitScript(choose, "en");
  const persian = await browser.newContext({ locale: "fa-IR" });
  try {
    await openInterfaces(harness, persian);
    await persian.addInitScript(choose, "fa");
    const second = await context.newPage();
    const third = await persian.newPage();
    const pages = [
      { name: "first", page, lang: "en" },
      { name: "second", page: second, lang: "en" },
      { name: "Persian", page: third, lang: "fa" },
    ];
    for (const p of pages) {
      p.asked = [];
      p.page.on("request", (r) => {
        if (r.url().startsWith(harness.manager + "/api/")) p.asked.push(r.url());
      });
      await p.page.goto(harness.manager + "/#/s");
      await eventually(async () => (await p.page.getAttribute("#connection", "data-state")) === "live",
        `the ${p.name} page's connection`);
      assert.equal(await p.page.getAttribute("html", "lang"), p.lang);
    }

    await harness.command("restart", { reopen: false });
    const restarted = Date.now();
    await Promise.all(pages.map(async (p) => {
      await eventually(() => p.page.isVisible("#credential-lost"), `the ${p.name} page told to open again`, TOLD_WITHIN_MS);
      p.toldAfter = Date.now() - restarted;
      p.askedBefore = p.asked.length;
    }));
    for (const p of pages) assert.ok(p.toldAfter <= TOLD_WITHIN_MS, `${p.name}: told after ${p.toldAfter} ms`);
    console.log("told after (ms): " + pages.map((p) => `${p.name} ${p.toldAfter}`).join(", "));

    const said = (p) => p.page.textContent("#credential-lost");
    assert.equal(await said(pages[0]), "Open PeluNox again from the menu or with pelunox web");
    assert.equal(await said(pages[1]), "Open PeluNox again from the menu or with pelunox web");
    assert.equal(await said(pages[2]), "PeluNox را دوباره از منو یا با pelunox web باز کنید");
    for (const p of pages) {
      assert.equal(await p.page.textContent("#credential-lost code"), "pelunox web");
      assert.equal(await p.page.getAttribute("#connection", "data-state"), "ended");
      // The window of the desktop alone opens the interface itself.
      assert.equal(await p.page.locator("#credential-lost button").count(), 0);
      // Not the sentence of a connection coming back.
      assert.doesNotMatch(await p.page.textContent("body"), /reconnecting|در حال اتصال دوباره/);
    }

    // Nothing more is asked, whatever the page does meanwhile: a screen
    // opened, a screen that reads a list.
    await page.evaluate(() => { location.hash = "#/settings/guard"; });
    await page.waitForTimeout(QUIET_MS);
    for (const p of pages)
      assert.deepEqual(p.asked.slice(p.askedBefore), [], `${p.name} went on asking`);
    for (const p of pages) assert.ok(await p.page.isVisible("#credential-lost"), `${p.name} still says so`);

    // A browser that comes back to the address without a key: the page that
    // says how to open the interface, in its language.
    for (const [locale, lang, heading] of [
      ["en-US", "en", "Open PeluNox from your computer"],
      ["fa-IR", "fa", "PeluNox را از رایانهٔ خودتان باز کنید"],
    ]) {
      const stranger = await browser.newContext({ locale });
      try {
        const bookmark = await stranger.newPage();
        const answer = await bookmark.goto(harness.manager + "/");
        assert.equal(answer.status(), 401);
        assert.equal(await bookmark.getAttribute("html", "lang"), lang);
        assert.equal(await bookmark.textContent("h1"), heading);
        assert.equal(await bookmark.textContent("main code"), "pelunox web");
      } finally {
        await stranger.close();
      }
    }

    // Opened again, the interface works as before.
    await openInterfaces(harness, context);
    await page.reload();
    await eventually(async () => (await page.getAttribute("#connection", "data-state")) === "live", "the page opened again");
    assert.equal(await page.isVisible("#credential-lost"), false);
  } finally {
    await persian.close();
  }
}
