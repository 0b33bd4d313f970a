// Opening a chat of 2,000 messages in headless chromium: the time from the
// start of the page load to the frame after the last message is drawn. The
// session is a real one of the manager; its read answers 2,000 stored
// messages (markdown text, tool steps, diffs) made up here. With a
// reference folder the same is measured on that build of the interface in
// the same run.
// usage: node session_open.mjs <harness> [<reference interface folder>]
import { Harness, launchBrowser } from "../../frontend/e2e/lib.mjs";
import { pageWithCredential } from "./pages.mjs";

const [harnessBin, reference] = process.argv.slice(2);
const COUNT = 2000;
const RUNS = 5;

function messages() {
  const out = [];
  for (let i = 0; i < COUNT; i++) {
    const id = "m" + i;
    if (i % 2 === 0) {
      out.push({ id, role: "user", content: `Question ${i}: what does **step ${i}** change in \`src/file${i}.ts\`?`, parts: [] });
    } else {
      const parts = [{ type: "text", id: "text-" + i, text: `Step ${i} renames a field.\n\n- first point\n- second point with \`code\`\n\n\`\`\`ts\nconst a${i} = ${i};\n\`\`\`` }];
      if (i % 10 === 1) parts.push({ type: "tool", id: "tool-" + i, name: "read_file", state: "complete", input: { path: `src/file${i}.ts` }, output: "x".repeat(400) });
      if (i % 20 === 3) parts.push({ type: "file_diff", id: "diff-" + i, file: `src/file${i}.ts`, patch: "--- a\n+++ b\n@@ -1 +1 @@\n-old\n+new", additions: 1, deletions: 1, status: "modified" });
      out.push({ id, role: "assistant", content: parts[0].text, parts, completed_at: "2026-01-01T00:00:00Z" });
    }
  }
  return out;
}

async function measure(label, dist) {
  if (dist) process.env.PELUNOX_E2E_DIST = dist;
  else delete process.env.PELUNOX_E2E_DIST;
  const harness = await Harness.start(harnessBin);
  const browser = await launchBrowser();
  const times = [];
  try {
    const session = await harness.api("POST", "/api/sessions", {});
    const body = JSON.stringify({ session: { ...session, state: "idle" }, messages: messages(), todos: [] });
    const page = await pageWithCredential(browser, harness, { viewport: { width: 1280, height: 800 } });
    await page.route((u) => u.pathname === "/api/sessions/" + session.id, (r) =>
      r.fulfill({ status: 200, contentType: "application/json", body }));
    await page.addInitScript(`(() => {
      const seen = () => document.querySelector('#messages li[data-id="m${COUNT - 1}"]');
      const watch = new MutationObserver(() => {
        if (!seen()) return;
        watch.disconnect();
        requestAnimationFrame(() => setTimeout(() => { window.__lastDrawn = performance.now(); }, 0));
      });
      watch.observe(document, { childList: true, subtree: true });
    })()`);
    for (let run = 0; run < RUNS + 1; run++) {
      await page.goto("about:blank");
      await page.goto(harness.manager + "/#/s/" + encodeURIComponent(session.id));
      await page.waitForFunction(() => window.__lastDrawn !== undefined, null, { timeout: 60000 });
      const t = await page.evaluate(() => window.__lastDrawn);
      if (run > 0) times.push(t); // the first run warms the caches
    }
  } finally {
    await browser.close();
    await harness.stop();
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`${label.padEnd(28)} median ${median.toFixed(0)} ms (runs: ${times.map((t) => t.toFixed(0)).join(", ")})`);
  return median;
}

const ours = await measure("this interface", null);
if (reference) {
  const ref = await measure("reference interface", reference);
  console.log(`ratio ${(ours / ref).toFixed(2)} (goal: <= 300 ms to the last message drawn)`);
} else {
  console.log("goal: <= 300 ms to the last message drawn");
}
