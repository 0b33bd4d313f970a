// Runs one browser scenario: node e2e/run.mjs <Scenario | path/to/file.mjs> <harness> <output folder>.
// Exit 0 passed, 1 failed, 77 skipped (no chromium). The harness, the
// browser and everything they started stop also when the scenario fails.
import { copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { basename, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { Harness, haveChromium, launchBrowser, openInterfacesIn } from "./lib.mjs";

const [name, harnessBinary, outRoot] = process.argv.slice(2);
if (!name || !harnessBinary || !outRoot) {
  console.error("usage: node e2e/run.mjs <Scenario> <harness> <output folder>");
  process.exit(2);
}
if (!haveChromium()) {
  console.log("chromium is not installed (Debian package chromium): skipped");
  process.exit(77);
}
// A scenario is a name in scenarios/ or the path of a file elsewhere.
const file = name.endsWith(".mjs") ? pathToFileURL(resolve(name)).href : `./scenarios/${name}.mjs`;
const label = basename(name, ".mjs");
const scenario = (await import(file)).default;
const out = join(outRoot, label);
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

let harness, browser, failed = false;
const pageErrors = [];
try {
  harness = await Harness.start(harnessBinary);
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The page holds the user's credential as the interface that `pelunox
  // web` opens does.
  await openInterfacesIn(context);
  context.on("page", (p) => p.on("pageerror", (e) => pageErrors.push(String(e))));
  const page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await scenario({ harness, browser, context, page, out });
  if (pageErrors.length) throw new Error("errors in the page:\n" + pageErrors.join("\n"));
  console.log(`${label}: passed`);
} catch (err) {
  failed = true;
  console.error(`${label}: FAILED\n${err.stack || err}`);
  try {
    const pages = browser?.contexts().flatMap((c) => c.pages()) || [];
    if (pages[0]) await pages[0].screenshot({ path: join(out, "failure.png") });
    if (harness) console.error("manager log:\n" + (await harness.command("log")).log);
    // The whole log stays beside the pictures: the lines above are its end.
    const log = harness?.workdir && join(harness.workdir, "manager.log");
    if (log && existsSync(log)) copyFileSync(log, join(out, "manager.log"));
  } catch {
    // What is left to show is shown.
  }
} finally {
  await browser?.close().catch(() => {});
  await harness?.stop().catch(() => {});
}
process.exit(failed ? 1 : 0);
