// A routine planned in the planner's chat, created from the plan block of
// its reply, fired from the page, and its run shown: the outcome the run
// reports reaches the page live, and the run's session opens in the chat.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
const final = (args) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
  function: { name: "final_answer", arguments: JSON.stringify(args) } }] });

const plan = {
  title: "Morning news", prompt: "Summarise the news into news.md", cron: "0 7 * * *",
  script: "", notes: "Nothing to prepare.", files: [{ path: "news.md", content: "# News\n" }],
};
const reply = "Each run reads the news and writes a summary.\n\n" +
  "```routine-plan\n" + JSON.stringify({ title: "Draft", cron: "0 6 * * *" }) + "\n```\n\n" +
  "On second thought, at seven:\n\n```routine-plan\n" + JSON.stringify(plan, null, 2) + "\n```";

export default async function ({ harness, page }) {
  await addProvider(harness);
  await page.goto(harness.manager + "/#/office/routines");
  await page.waitForSelector("main.routines .state-empty");

  await page.click("#plan-routine");
  await harness.command("step " + JSON.stringify({ sse: [final({ answer: reply })] }));
  await page.fill("#planner-input", "Every morning, summarise the news for me");
  await page.click(".planner-form button[type=submit]");
  await page.waitForSelector(".planner .create-from-plan", { timeout: 30000 });
  // The last block of the reply is the proposal.
  assert.match(await page.textContent(".plan-block"), /Morning news/);
  await page.click(".planner .create-from-plan");

  const card = ".routine:has-text('Morning news')";
  await page.waitForSelector(card);
  const stored = (await harness.api("GET", "/api/routines")).routines;
  assert.equal(stored.length, 1);
  assert.deepEqual([stored[0].title, stored[0].cron, stored[0].prompt, stored[0].files], [plan.title, plan.cron, plan.prompt, plan.files]);

  await harness.command("step " + JSON.stringify({ sse: [final({ answer: "Summary written to news.md.", status: "warning" })] }));
  await page.click(`${card} .run-now`);
  await page.waitForSelector(`${card} .runs .run-status.status-warning`, { timeout: 30000 });
  await eventually(async () => (await page.textContent(`${card} .last-status`).catch(() => "")).includes("warning"), "the outcome stored and shown");

  // The routine's PUT replaces the whole record: the editor sends all of
  // it, so a changed schedule leaves the rest as the plan made it.
  await page.click(`${card} button:has-text('Edit')`);
  await page.fill(".routine-form input[name=cron]", "30 7 * * *");
  await page.click(".routine-form button[type=submit]");
  await eventually(async () => (await harness.api("GET", "/api/routines")).routines[0].cron === "30 7 * * *", "the new schedule");
  const edited = (await harness.api("GET", "/api/routines")).routines[0];
  assert.deepEqual([edited.prompt, edited.notes, edited.files, edited.enabled], [plan.prompt, plan.notes, plan.files, true]);

  await page.click(`${card} .runs a`);
  await eventually(async () => (await page.textContent("#messages").catch(() => "")).includes("Summary written to news.md."), "the run in the chat");
}
