// A long chat in use, in headless chromium: a 2,000-message session with a
// tool call in every fifth reply (each call unfolded) is opened, then
// scrolled from its end to its top one step per frame; after that a reply
// streams into it at 200 pieces a second. Printed: the time to the first
// draw, the longest frame and the frames over 50 ms while scrolling, the
// page's own work per streamed piece and whether the stream kept up. The
// same page opening a chat of one message is timed first in each run (the
// machine's own pace). With a reference folder the same is measured on
// that build in the same run.
// usage: node chat_scroll_stream.mjs <harness> [<reference interface folder>]
import { Harness, launchBrowser } from "../../frontend/e2e/lib.mjs";
import { pageWithCredential } from "./pages.mjs";

const [harnessBin, reference] = process.argv.slice(2);
const COUNT = 2000;
const DELTAS = 1000;
const RATE = 200;
const RUNS = 5;

function messages(count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const id = "m" + i;
    if (i % 2 === 0) {
      out.push({ id, role: "user", content: `Question ${i}: what does **step ${i}** change?`, parts: [] });
      continue;
    }
    const parts = [{ type: "text", id: "text-" + i, text: `Step ${i} renames a field.\n\n- first point\n- a point with \`code\`` }];
    if (i % 10 === 1) {
      parts.unshift({ type: "reasoning", id: "reasoning-" + i, text: "Reading the file first." });
      parts.push({ type: "tool", id: "tool-" + i + "-0", name: "read_file", state: "complete", input: { path: `src/file${i}.ts` },
        output: Array.from({ length: 40 }, (_, k) => `line ${k} of file ${i}`).join("\n") });
    }
    out.push({ id, role: "assistant", content: parts[parts.length - 1].text ?? "", parts, completed_at: "2026-01-01T00:00:00Z",
      tokens: { input: 1000 + i, output: 50 }, cost: 0.001 });
  }
  return out;
}

async function measure(label, dist) {
  if (dist) process.env.PELUNOX_E2E_DIST = dist;
  else delete process.env.PELUNOX_E2E_DIST;
  const harness = await Harness.start(harnessBin);
  const browser = await launchBrowser();
  // Opens a chat of `count` messages in a page RUNS times (after one run
  // that warms the caches): the median time from the start of the load to
  // the frame after its last message is drawn, and the page, settled (it
  // stopped adding rows).
  const open = async (count) => {
    const session = await harness.api("POST", "/api/sessions", {});
    const body = JSON.stringify({ session: { ...session, state: "idle" }, messages: messages(count), todos: [] });
    const page = await pageWithCredential(browser, harness, { viewport: { width: 1280, height: 800 } });
    await page.route((u) => u.pathname === "/api/sessions/" + session.id, (r) =>
      r.fulfill({ status: 200, contentType: "application/json", body }));
    await page.addInitScript(`(() => {
      const watch = new MutationObserver(() => {
        if (!document.querySelector('#messages li[data-id="m${count - 1}"]')) return;
        watch.disconnect();
        requestAnimationFrame(() => { window.__firstDraw = performance.now(); });
      });
      watch.observe(document, { childList: true, subtree: true });
    })()`);
    const times = [];
    for (let run = 0; run <= RUNS; run++) {
      await page.goto("about:blank");
      await page.goto(harness.manager + "/#/s/" + encodeURIComponent(session.id));
      await page.waitForFunction(() => window.__firstDraw !== undefined, null, { timeout: 120000 });
      if (run > 0) times.push(await page.evaluate(() => window.__firstDraw));
    }
    times.sort((a, b) => a - b);
    // Settled: the number of rows in the page stays the same for 10 frames.
    await page.evaluate(() => new Promise((resolve) => {
      let same = 0;
      let rows = -1;
      const frame = () => {
        const now = document.querySelectorAll("#messages > li").length;
        same = now === rows ? same + 1 : 0;
        rows = now;
        if (same >= 10) resolve();
        else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }));
    return { page, firstDraw: times[Math.floor(times.length / 2)], runs: times };
  };
  try {
    const one = await open(1);
    // The frames of the page doing nothing, as many as scrolling takes:
    // what the machine's load alone makes of them.
    const idle = await one.page.evaluate(() => new Promise((resolve) => {
      const gaps = [];
      let last = performance.now();
      const step = () => {
        const now = performance.now();
        gaps.push(now - last);
        last = now;
        if (gaps.length > 230) {
          gaps.shift();
          resolve({ frames: gaps.length, longest: Math.max(...gaps), over50: gaps.filter((g) => g > 50).length });
        } else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    }));
    await one.page.close();
    const { page, firstDraw, runs } = await open(COUNT);

    // Scrolled to the top, one step a frame, every tool call unfolded (as
    // it comes into the page: a long chat may draw only what is in view).
    const scroll = await page.evaluate(() => new Promise((resolve) => {
      const unfold = () => document.querySelectorAll("#messages details.part-tool:not([open])").forEach((d) => (d.open = true));
      unfold();
      const list = document.getElementById("messages");
      list.scrollTop = list.scrollHeight;
      const gaps = [];
      let last = performance.now();
      // Rows unfolded above the view keep their place by pushing the view
      // down; should that cancel the steps for 300 frames in a row, the run
      // ends and says so rather than scrolling for ever.
      let lowest = list.scrollTop;
      let still = 0;
      const step = () => {
        const now = performance.now();
        gaps.push(now - last);
        last = now;
        if (list.scrollTop < lowest) {
          lowest = list.scrollTop;
          still = 0;
        } else if (++still > 300) {
          gaps.shift();
          resolve({ frames: gaps.length, longest: Math.max(...gaps), over50: gaps.filter((g) => g > 50).length,
                    stalled: list.scrollTop });
          return;
        }
        if (list.scrollTop <= 0) {
          gaps.shift();
          resolve({ frames: gaps.length, longest: Math.max(...gaps), over50: gaps.filter((g) => g > 50).length });
          return;
        }
        unfold();
        list.scrollTop = Math.max(0, list.scrollTop - 1200);
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    }));

    // A reply streamed at 200 pieces a second at the end of the long chat.
    const stream = await page.evaluate(([count, rate]) => new Promise((resolve) => {
      const P = window.PeluNox;
      const list = document.getElementById("messages");
      list.scrollTop = list.scrollHeight;
      P.applyEvent("message.created", { id: "live", role: "assistant", content: "", parts: [] });
      const work = [];
      let sent = 0;
      let longest = 0;
      let last = performance.now();
      const frame = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (sent < count) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      const start = performance.now();
      const tick = () => {
        // Every piece due by now goes out (timers may be late).
        const due = Math.min(count, Math.floor(((performance.now() - start) * rate) / 1000) + 1);
        while (sent < due) {
          const t0 = performance.now();
          P.applyEvent("message.part", { message_id: "live", part: { type: "text_delta", id: "text-1",
            text: sent % 25 === 24 ? " word.\n\n" : " word" + sent } });
          work.push(performance.now() - t0);
          sent++;
        }
        if (sent < count) setTimeout(tick, 1000 / rate);
        else {
          const elapsed = performance.now() - start;
          work.sort((a, b) => a - b);
          const text = document.querySelector('#messages li[data-id="live"] .part-text')?.textContent || "";
          resolve({ elapsed, median: work[Math.floor(work.length / 2)], p99: work[Math.floor(work.length * 0.99)],
            max: work[work.length - 1], longest, drawn: text.includes("word" + (count - 2)) });
        }
      };
      tick();
    }), [DELTAS, RATE]);

    console.log(`${label}:`);
    const list = (r) => r.map((t) => t.toFixed(0)).join(", ");
    console.log(`  first draw of a one-message chat      median ${one.firstDraw.toFixed(0)} ms (${list(one.runs)}; the page's own time)`);
    console.log(`  first draw of the 2,000-message chat  median ${firstDraw.toFixed(0)} ms (${list(runs)}; goal <= 300 ms, ` +
      `${(firstDraw - one.firstDraw).toFixed(0)} ms over the one-message chat)`);
    console.log(`  a one-message chat left alone         ${idle.frames} frames, longest ${idle.longest.toFixed(1)} ms, ` +
      `${idle.over50} over 50 ms (the machine's own)`);
    console.log(`  scrolling to the top, tools unfolded  ${scroll.frames} frames, longest ${scroll.longest.toFixed(1)} ms, ` +
      `${scroll.over50} over 50 ms (goal 0)` +
      (scroll.stalled === undefined ? "" : `; STALLED at ${Math.round(scroll.stalled)} px from the top`));
    console.log(`  ${DELTAS} pieces at ${RATE}/s               took ${(stream.elapsed / 1000).toFixed(2)} s ` +
      `(${(DELTAS / RATE).toFixed(2)} s due); work per piece median ${stream.median.toFixed(2)} ms, ` +
      `p99 ${stream.p99.toFixed(2)} ms, max ${stream.max.toFixed(2)} ms; longest frame ${stream.longest.toFixed(1)} ms; ` +
      `all drawn: ${stream.drawn}`);
  } finally {
    await browser.close();
    await harness.stop();
  }
}

await measure("this interface", null);
if (reference) await measure("reference interface", reference);
