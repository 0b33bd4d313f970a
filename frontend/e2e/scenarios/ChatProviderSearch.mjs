// A reply for which the provider searched the web on its own side (a
// provider speaking the Messages API, whose stream carries the search and
// its results as blocks of their own): the chat shows the search with its
// query and its results as links, beside the reply's text, while the turn
// runs and once it is done. The manager never stores that part, so a
// reload of the chat no longer has it.
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

const block = (type, index, body) => ({ type, index, ...body });
const EVENTS = [
  { type: "message_start", message: { id: "msg_1", type: "message", role: "assistant", content: [], model: "scripted-model",
    usage: { input_tokens: 100, output_tokens: 1 } } },
  block("content_block_start", 0, { content_block: { type: "server_tool_use", id: "srvtoolu_1", name: "web_search", input: {} } }),
  block("content_block_delta", 0, { delta: { type: "input_json_delta", partial_json: JSON.stringify({ query: "pelunox release notes" }) } }),
  block("content_block_stop", 0, {}),
  block("content_block_start", 1, { content_block: { type: "web_search_tool_result", tool_use_id: "srvtoolu_1", content: [
    { type: "web_search_result", title: "Release notes (1.2)", url: "https://example.org/notes" },
    { type: "web_search_result", title: "Changelog", url: "https://example.org/changelog" }] } }),
  block("content_block_stop", 1, {}),
  block("content_block_start", 2, { content_block: { type: "text", text: "" } }),
  block("content_block_delta", 2, { delta: { type: "text_delta", text: "The release notes are on example.org." } }),
  block("content_block_stop", 2, {}),
  { type: "message_delta", delta: { stop_reason: "end_turn" }, usage: { output_tokens: 12 } },
  { type: "message_stop" },
];

const search = (page) => page.evaluate(() => {
  const part = document.querySelector('#messages .part-tool[data-part^="tool:tool-provider-"]');
  return part && {
    query: part.querySelector("summary q")?.textContent,
    results: [...part.querySelectorAll(".results a")].map((a) => [a.textContent, a.getAttribute("href")]),
  };
});

export default async function ({ harness, page }) {
  const p = await harness.api("POST", "/api/providers", { name: "anthropic", base_url: harness.provider, api_key: "sk-e2e" });
  await harness.api("POST", `/api/providers/${encodeURIComponent(p.id)}/models/bulk`, { model_ids: ["scripted-model"] });
  await harness.command("step " + JSON.stringify({ anthropic: EVENTS }));

  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line").textContent.includes("anthropic")), "a model");
  await page.fill("#input", "Where are the release notes?");
  await page.press("#input", "Enter");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle" &&
    window.PeluNox.state.messages.some((m) => m.role === "assistant" && m.completed_at)), "the turn done");
  const expected = { query: "pelunox release notes",
    results: [["Release notes (1.2)", "https://example.org/notes"], ["Changelog", "https://example.org/changelog"]] };
  await eventually(() => search(page), "the search shown");
  assert.deepEqual(await search(page), expected);
  assert.match(await page.textContent("#messages"), /The release notes are on example\.org\./);

  const sid = await page.evaluate(() => window.PeluNox.state.sessionId);
  const view = await harness.api("GET", "/api/sessions/" + encodeURIComponent(sid));
  const stored = view.messages.flatMap((m) => m.parts || []);
  assert.ok(!stored.some((x) => String(x.id).startsWith("tool-provider-")), "the search part is not stored");
  await page.reload();
  await eventually(() => page.evaluate(() => /release notes are on/.test(document.getElementById("messages").textContent)), "the chat read again");
  assert.equal(await search(page), null);
}
