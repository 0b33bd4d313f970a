// A page of its own browser context that holds the user's credential for
// the harness's manager, as the interface `pelunox web` opens does; the
// context goes when the page is closed.
import { openInterfaces } from "../../frontend/e2e/lib.mjs";

export async function pageWithCredential(browser, harness, options = {}) {
  const context = await browser.newContext(options);
  await openInterfaces(harness, context);
  const page = await context.newPage();
  page.on("close", () => context.close().catch(() => {}));
  return page;
}
