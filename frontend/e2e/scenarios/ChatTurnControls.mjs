// What the user does to a running turn from the page, against the scripted
// model: a refused request shows a countdown that counts down until the
// retry answers; a question answered in the page resumes the turn; of two
// messages queued behind a running reply one is cancelled and the other
// sent now, which stops the reply and runs it next.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
const call = (name, args) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
  function: { name, arguments: JSON.stringify(args) } }] });
const texts = (page) => page.$$eval("#messages .part-text, #messages .md", (l) => l.map((e) => e.textContent).join("\n"));

async function say(page, text) {
  await eventually(() => page.evaluate(() => document.getElementById("input").value === ""), "the composer free");
  await page.fill("#input", text);
  await page.press("#input", "Enter");
}

export default async function ({ harness, page }) {
  await addProvider(harness);
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line").textContent.includes("scripted")), "a model");

  // 1. Retry countdown.
  await harness.command("step " + JSON.stringify({ status: 429, headers: { "retry-after": "5" },
    body: JSON.stringify({ error: { message: "Slow down", type: "rate_limit_exceeded" } }) }));
  await harness.command("step " + JSON.stringify({ sse: [call("final_answer", { answer: "Answered after the wait." })] }));
  await say(page, "Hello");
  const seconds = async () => {
    const text = await page.textContent(".part-retry .countdown").catch(() => null);
    const m = text && text.match(/(\d+)/);
    return m ? Number(m[1]) : null;
  };
  const first = await eventually(seconds, "a countdown");
  await eventually(async () => {
    const now = await seconds();
    return now !== null && now < first;
  }, "the countdown going down");
  await eventually(async () => (await texts(page)).includes("Answered after the wait.") && !(await page.$(".part-retry")), "the retried answer");

  // 2. A question answered from the page.
  await harness.command("step " + JSON.stringify({ sse: [call("ask_user", { question: "Which colour?", options: ["Red", "Blue"] })] }));
  await harness.command("step " + JSON.stringify({ sse: [call("final_answer", { answer: "Blue it is." })] }));
  await say(page, "Pick a colour");
  await page.click(".part-question .options button:has-text('Blue')");
  await eventually(async () => (await texts(page)).includes("Blue it is."), "the turn resumed");
  assert.match(await page.textContent(".part-question"), /Blue/);
  assert.equal(await page.$$eval(".part-question button:not([disabled])", (l) => l.length), 0, "the answered question offers nothing more");

  // 3. The queue: one message cancelled, one sent now.
  await harness.command("step " + JSON.stringify({ sse: [chunk({ content: "Counting the stars, one by one, slowly and with care: Sirius, Canopus." })], hang: true }));
  await say(page, "Count the stars");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "working"), "the reply running");
  await say(page, "And the moons");
  await say(page, "And the planets");
  await eventually(async () => (await page.$$("#messages li.queued")).length === 2, "two queued");
  const queued = (text) => `#messages li.queued:has-text('${text}')`;
  await page.click(`${queued("And the moons")} .extra button:has-text('Cancel')`);
  await eventually(async () => !(await page.$(queued("And the moons"))), "the cancelled message gone");
  await harness.command("step " + JSON.stringify({ sse: [call("final_answer", { answer: "Eight planets." })] }));
  await page.click(`${queued("And the planets")} .extra button:has-text('Send now')`);
  await eventually(async () => (await texts(page)).includes("Eight planets.") &&
    (await page.evaluate(() => window.PeluNox.state.session?.state)) === "idle", "the promoted message answered", 60000);
  assert.equal((await page.$$("#messages li.queued")).length, 0);
  assert.ok(!(await texts(page)).includes("And the moons"));
}
