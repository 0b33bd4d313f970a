// How soon the words of an answer are drawn in the page while the model
// writes them, in headless chromium: a provider (in this process) streams
// prose at a steady pace, one token a piece, to a real manager; a chat is
// opened and each turn is asked for through the composer as a user does.
// In the page a MutationObserver stamps every change of the answer's text;
// an SSE client of the session in this process stamps every text delta.
//
//   first character: from the provider's write of its first token to the
//                    first character of the answer in the page (and at the
//                    SSE client)
//   per-token lag:   for each token, from its write to the first change at
//                    which the page's text (the SSE client's) holds it whole
//   + frame:         the same up to the start of the next animation frame
//                    after the change (the page on screen)
//
// The provider's and the page's stamps are both performance.timeOrigin +
// performance.now(); the difference of the two clocks is measured by round
// trips to the page (the closest one kept) and taken off the page's stamps.
// The text is words of the form " w<n>", a few ending in what may begin a
// tag or a marker ("<", "f"), a paragraph every 25 words.
//
// usage: node chat_paced_answer.mjs <harness> [turns=15] [tokens=100] [tokens_per_second=50]
import { createServer } from "node:http";
import { Harness, launchBrowser, eventually } from "../../frontend/e2e/lib.mjs";
import { pageWithCredential } from "./pages.mjs";

const [harnessBin, turnsArg, tokensArg, rateArg] = process.argv.slice(2);
const TURNS = Number(turnsArg) || 15;
const TOKENS = Number(tokensArg) || 100;
const RATE = Number(rateArg) || 50;
const MODEL = "paced-model";

const now = () => performance.timeOrigin + performance.now();

function token(i) {
  if (i % 25 === 24) return ` w${i}.\n\n`;
  if (i % 7 === 3) return ` w${i}<`;
  if (i % 11 === 5) return ` w${i}f`;
  return ` w${i}`;
}
const WORDS = Array.from({ length: TOKENS }, (_, i) => token(i));
// Texts are compared without their white space: the page draws paragraphs
// and trims them.
const bare = (s) => s.replace(/\s+/g, "");
const NEED = [];
for (let i = 0, n = 0; i < WORDS.length; i++) NEED.push((n += bare(WORDS[i]).length));

// ------------------------------------------------------------ the provider

const chunk = (delta, extra = {}) => JSON.stringify({ choices: [{ index: 0, delta, ...extra }] });
const USAGE = JSON.stringify({ choices: [], usage: { prompt_tokens: 100, completion_tokens: TOKENS } });
let sent = null; // the write time of each token of the turn being answered
let steps = 0;

const provider = createServer((req, res) => {
  let body = "";
  req.on("data", (d) => (body += d));
  req.on("end", () => {
    res.socket.setNoDelay(true);
    if (req.method === "GET" && req.url.endsWith("/models")) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ object: "list", data: [{ id: MODEL }] }));
      return;
    }
    let asked = {};
    try {
      asked = JSON.parse(body);
    } catch {}
    // What is not an agent step (a probe, a title) gets a short text.
    if (!asked.tools) {
      if (asked.stream) {
        res.writeHead(200, { "content-type": "text/event-stream" });
        res.end(`data: ${chunk({ content: "Paced" })}\n\ndata: ${chunk({}, { finish_reason: "stop" })}\n\ndata: ${USAGE}\n\ndata: [DONE]\n\n`);
      } else {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ id: "c1", object: "chat.completion", usage: { prompt_tokens: 10, completion_tokens: 1, total_tokens: 11 },
          choices: [{ index: 0, message: { role: "assistant", content: "Paced" }, finish_reason: "stop" }] }));
      }
      return;
    }
    steps++;
    const times = [];
    sent = times;
    res.writeHead(200, { "content-type": "text/event-stream" });
    // Each token at its due time from the first (a late timer is not made
    // up for by a burst: the next one is due a full interval later).
    let i = 0;
    const write = () => {
      if (res.destroyed) return;
      times.push(now());
      res.write(`data: ${chunk({ content: WORDS[i] })}\n\n`);
      if (++i < WORDS.length) return setTimeout(write, 1000 / RATE);
      res.end(`data: ${chunk({}, { finish_reason: "stop" })}\n\ndata: ${USAGE}\n\ndata: [DONE]\n\n`);
    };
    write();
  });
});
await new Promise((resolve) => provider.listen(0, "127.0.0.1", resolve));
const providerUrl = `http://127.0.0.1:${provider.address().port}/v1`;

// ------------------------------------------------------------ SSE client

// The session's events as a client of the manager reads them: the bare
// length of each assistant message's text at every text delta, stamped.
function listen(url) {
  const seen = new Map(); // message id -> [{ at, length }]
  const texts = new Map();
  const abort = new AbortController();
  const done = (async () => {
    const res = await fetch(url, { headers: { accept: "text/event-stream" }, signal: abort.signal });
    const decoder = new TextDecoder();
    let buffer = "";
    for await (const piece of res.body) {
      const at = now();
      buffer += decoder.decode(piece, { stream: true });
      let end;
      while ((end = buffer.indexOf("\n\n")) >= 0) {
        const frame = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        let event = "";
        let data = "";
        for (const line of frame.split("\n")) {
          if (line.startsWith("event:")) event = line.slice(6).trim();
          else if (line.startsWith("data:")) data += line.slice(5).trim();
        }
        if (event !== "message.part") continue;
        let d;
        try {
          d = JSON.parse(data);
        } catch {
          continue;
        }
        if (d.part?.type !== "text_delta" || typeof d.part.text !== "string") continue;
        const text = (texts.get(d.message_id) || "") + d.part.text;
        texts.set(d.message_id, text);
        if (!seen.has(d.message_id)) seen.set(d.message_id, []);
        seen.get(d.message_id).push({ at, length: bare(text).length });
      }
    }
  })().catch((err) => {
    if (err.name !== "AbortError") console.error("the SSE client stopped: " + err.message);
  });
  return { seen, texts, close: () => abort.abort(), done };
}

// ------------------------------------------------------------ figures

// First character and each token's lag from samples [{ at, length }].
function lags(times, samples) {
  if (!samples.length) return null;
  const out = { first: samples[0].at - times[0], tokens: [] };
  let k = 0;
  for (let i = 0; i < times.length; i++) {
    while (k < samples.length && samples[k].length < NEED[i]) k++;
    if (k === samples.length) break;
    out.tokens.push(samples[k].at - times[i]);
  }
  return out;
}

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { n: v.length, p50: at(0.5), p90: at(0.9), max: v[v.length - 1] };
}
const ms = (x) => x.toFixed(1).padStart(6);

const harness = await Harness.start(harnessBin);
const browser = await launchBrowser();
let sse;
try {
  const p = await harness.api("POST", "/api/providers", { name: "paced", base_url: providerUrl, api_key: "sk-bench" });
  await harness.api("POST", `/api/providers/${encodeURIComponent(p.id)}/models/bulk`, { model_ids: [MODEL] });
  const session = await harness.api("POST", "/api/sessions", {});
  sse = listen(harness.manager + "/api/sessions/" + encodeURIComponent(session.id) + "/events");

  const page = await pageWithCredential(browser, harness, { viewport: { width: 1280, height: 800 } });
  // Every change in the page's chat stamped with the bare length of the
  // newest answer's text (a row not there before the turn whose text starts
  // with the first word), and the frame after it.
  await page.addInitScript(() => {
    window.__samples = [];
    window.__before = new Set();
    let waiting = [];
    const stamp = () => {
      const rows = document.querySelectorAll("#messages > li[data-id]");
      for (let r = rows.length - 1; r >= 0; r--) {
        const row = rows[r];
        if (window.__before.has(row.dataset.id)) break;
        const text = [...row.querySelectorAll(".part-text")].map((e) => e.textContent).join("").replace(/\s+/g, "");
        if (!text.startsWith("w")) continue;
        const last = window.__samples.at(-1);
        if (last && last.id === row.dataset.id && last.length === text.length) return;
        const sample = { id: row.dataset.id, at: performance.timeOrigin + performance.now(), length: text.length };
        window.__samples.push(sample);
        if (!waiting.length)
          requestAnimationFrame(() => {
            const frame = performance.timeOrigin + performance.now();
            for (const s of waiting) s.frame = frame;
            waiting = [];
          });
        waiting.push(sample);
        return;
      }
    };
    new MutationObserver(stamp).observe(document, { childList: true, subtree: true, characterData: true });
  });
  await page.goto(harness.manager + "/#/s/" + encodeURIComponent(session.id));
  await eventually(() => page.evaluate(() => document.getElementById("model-line")?.textContent.includes("paced")), "the paced model chosen");

  // The page's clock less this one's: the round trip to the page that took
  // least, its middle taken for the page's stamp.
  const offset = async () => {
    let best = { trip: Infinity, offset: 0 };
    for (let i = 0; i < 30; i++) {
      const t0 = now();
      const there = await page.evaluate(() => performance.timeOrigin + performance.now());
      const t1 = now();
      if (t1 - t0 < best.trip) best = { trip: t1 - t0, offset: there - (t0 + t1) / 2 };
    }
    return best;
  };
  const clock = await offset();

  const page_ = { first: [], tokens: [], firstFrame: [], tokensFrame: [] };
  const client = { first: [], tokens: [] };
  let incomplete = 0;
  for (let turn = 0; turn < TURNS; turn++) {
    await page.evaluate(() => {
      window.__before = new Set([...document.querySelectorAll("#messages > li[data-id]")].map((r) => r.dataset.id));
      window.__samples = [];
    });
    const stepsBefore = steps;
    await page.fill("#input", `Tell me about step ${turn}.`);
    await page.press("#input", "Enter");
    await eventually(() => steps > stepsBefore && sent.length === TOKENS, "the provider's answer written", 120000);
    const times = sent;
    await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle"), "the turn's end", 120000);
    // The answer drawn whole (a last change may follow the end).
    await eventually(() => page.evaluate((need) => window.__samples.at(-1)?.length >= need, NEED.at(-1)), "the answer drawn whole", 30000)
      .catch(() => incomplete++);
    // The frame after the last change stamped too.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    const samples = await page.evaluate(() => window.__samples);
    const shift = (s, key) => samples.filter((x) => x[key] !== undefined).map((x) => ({ at: x[key] - clock.offset, length: x.length }));
    const drawn = lags(times, shift(samples, "at"));
    const framed = lags(times, shift(samples, "frame"));
    if (drawn) {
      page_.first.push(drawn.first);
      page_.tokens.push(...drawn.tokens);
    }
    if (framed) {
      page_.firstFrame.push(framed.first);
      page_.tokensFrame.push(...framed.tokens);
    }
    // The SSE client's deltas of the answer's message.
    const id = samples.at(-1)?.id;
    await eventually(() => (sse.seen.get(id)?.at(-1)?.length ?? 0) >= NEED.at(-1), "the answer at the SSE client", 30000).catch(() => {});
    const heard = lags(times, sse.seen.get(id) || []);
    if (heard) {
      client.first.push(heard.first);
      client.tokens.push(...heard.tokens);
    }
  }
  const after = await offset();

  console.log(`${TURNS} turns of ${TOKENS} tokens at ${RATE} tokens/s, asked through the page's composer ` +
    `(clocks: the page ${clock.offset.toFixed(2)} ms off, round trip ${clock.trip.toFixed(2)} ms; ` +
    `${after.offset.toFixed(2)} ms off at the end)`);
  const row = (what, values, goal = "") => {
    if (!values.length) return console.log(`  ${what.padEnd(52)} no samples`);
    const s = stats(values);
    console.log(`  ${what.padEnd(52)} n=${String(s.n).padStart(4)} p50 ${ms(s.p50)} ms  p90 ${ms(s.p90)} ms  max ${ms(s.max)} ms${goal}`);
  };
  row("first character at the SSE client", client.first, "  (goal <= 50 ms)");
  row("first character drawn in the page", page_.first, "  (goal <= 50 ms)");
  row("first character, the frame after", page_.firstFrame);
  row("each token: write -> the SSE client holds it", client.tokens, "  (goal p50 <= 20 ms)");
  row("each token: write -> the page draws it", page_.tokens, "  (goal p50 <= 20 ms)");
  row("each token: write -> the frame after its drawing", page_.tokensFrame);
  if (incomplete) console.log(`  ${incomplete} turns did not draw their whole answer`);
  if (incomplete || page_.first.length < TURNS) process.exitCode = 1;
} finally {
  sse?.close();
  await browser.close();
  await harness.stop();
  provider.close();
  provider.closeAllConnections?.();
}
