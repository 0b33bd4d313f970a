// A learned-rule proposal approved on the page writes its rule and lists a
// revision; reverting that revision removes the rule again. A second
// approval of the resolved proposal is the manager's refusal, as given.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../lib.mjs";

const proposal = {
  id: "p-short-answers", kind: "rule", title: "short answers", summary: "The user asked twice for shorter answers.",
  artifact: "Keep answers under five sentences unless asked for detail.", setup_md: null,
  evidence: [{ session_id: "s1", message_id: "m1", excerpt: "shorter please", at: "2026-01-01T00:00:00+00:00" }],
  occurrences: 2, status: "pending", created_at: "2026-01-01T00:00:00+00:00", updated_at: "2026-01-01T00:00:00+00:00",
  staff: null, source: "scribe", action: "create", target: null,
};

export default async function ({ harness, page }) {
  mkdirSync(join(harness.workdir, "data", "config"), { recursive: true });
  writeFileSync(join(harness.workdir, "data", "config", "wisdom.json"),
    JSON.stringify({ corrections: [], proposals: [proposal], revisions: [] }));
  await harness.command("restart");

  await page.goto(harness.manager + "/#/settings/learned-rules");
  const card = `.proposal[data-id="${proposal.id}"]`;
  await page.waitForSelector(card);
  assert.match(await page.textContent("#wisdom-pending"), /1/);
  await page.waitForSelector("#revisions-empty, #wisdom-view .state-empty");
  await page.click(`${card} .approve`);
  // Approved proposals leave the pending list; the revision appears.
  await page.waitForSelector(card, { state: "detached" });
  const revision = await page.waitForSelector("#revisions li[data-reverted=false]");
  const rid = await revision.getAttribute("data-id");
  const stored = (await harness.api("GET", "/api/wisdom/revisions")).revisions.find((r) => r.id === rid);
  assert.ok(stored.target_path && existsSync(stored.target_path), "the rule file is written: " + stored.target_path);

  await page.selectOption("#wisdom-status", "approved");
  await page.waitForSelector(`${card}[data-status=approved]`);
  const again = await harness.api("POST", `/api/wisdom/proposals/${proposal.id}/approve`);
  assert.equal(again.error, "Proposal already resolved");

  await page.click(`#revisions li[data-id="${rid}"] .revert`);
  await page.waitForSelector(`#revisions li[data-id="${rid}"][data-reverted=true]`);
  await eventually(() => !existsSync(stored.target_path), "the rule file removed by the revert");
  // Reverting twice is refused with the manager's text.
  const twice = await harness.api("POST", `/api/wisdom/revisions/${rid}/revert`);
  assert.equal(twice.error, "Revision already reverted");
}
