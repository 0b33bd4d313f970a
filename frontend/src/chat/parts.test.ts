// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { answerQuestion, applyPart, completeMessage, contentBesideError, type Message, type Part } from "./parts";

type Step = ["part", Part] | ["complete" | "update", Message | null];

// What the message shows once every event of a sequence is applied: each
// part as type:id plus the one thing that tells two versions apart.
function run(steps: Step[], start: Part[] = []) {
  const m: Message = { id: "a1", role: "assistant", parts: structuredClone(start) };
  for (const [kind, value] of steps) {
    if (kind === "part") applyPart(m, value as Part);
    else completeMessage(m, value as Message | null, kind === "complete");
  }
  return (m.parts || []).map((p) => `${p.type}:${p.id}:${p.state ?? p.text ?? p.input?.text ?? ""}`);
}

const read = (state: string, extra: Partial<Part> = {}): Part =>
  ({ type: "tool", id: "tool-1-0", name: "read_file", state, input: { path: "a.txt" }, ...extra });
const preview = (text: string): Part =>
  ({ type: "tool_delta", id: "running-write-file-a.txt", name: "write_file", input: { path: "a.txt", text }, file: "a.txt" });
const search: Part = { type: "tool", id: "tool-provider-0123456789ab", name: "web_search", input: { query: "weather" },
  output: "- Forecast (https://example.org/f)", state: "complete", agent: "build", tool: "web_search" };
const written: Part = { type: "tool", id: "tool-2-0", name: "write_file", state: "complete", input: { path: "a.txt" }, output: "ok" };

describe("the parts of a message as the stream delivers them", () => {
  const cases: [string, Step[], string[]][] = [
    ["pieces grow one buffer, the stored part replaces it",
      [["part", { type: "text_delta", id: "text-1", text: "Hel" }], ["part", { type: "text_delta", id: "text-1", text: "lo" }],
       ["part", { type: "text", id: "text-1", text: "Hello" }]],
      ["text:text-1:Hello"]],
    ["a piece after the stored part is stale",
      [["part", { type: "text", id: "text-1", text: "Hello" }], ["part", { type: "text_delta", id: "text-1", text: "lo" }]],
      ["text:text-1:Hello"]],
    ["reasoning and text of a step stay apart",
      [["part", { type: "reasoning_delta", id: "reasoning-1", text: "think" }], ["part", { type: "text_delta", id: "text-1", text: "say" }],
       ["part", { type: "reasoning", id: "reasoning-1", text: "think." }]],
      ["reasoning:reasoning-1:think.", "text:text-1:say"]],
    ["the same step announced twice is shown once",
      [["part", read("complete")], ["part", read("complete")]],
      ["tool:tool-1-0:complete"]],
    ["a late running never undoes a finished call",
      [["part", read("running")], ["part", read("complete")], ["part", read("running")]],
      ["tool:tool-1-0:complete"]],
    ["nor does it undo a failed one",
      [["part", read("error")], ["part", read("running")]],
      ["tool:tool-1-0:error"]],
    ["a file being written grows, then gives way to the stored call",
      [["part", preview("ab")], ["part", preview("cd")], ["part", written]],
      ["tool:tool-2-0:complete"]],
    ["the preview of a write already stored does not come back",
      [["part", written], ["part", { type: "tool", id: "running-write-file-a.txt", name: "write_file", state: "running", input: { path: "a.txt" }, file: "a.txt" }]],
      ["tool:tool-2-0:complete"]],
    ["an error replaces the parts of the failed turn",
      [["part", { type: "text", id: "text-1", text: "Hi" }], ["part", read("complete")],
       ["part", { type: "error", id: "error", message: "boom" }]],
      ["error:error:"]],
    ["completing without a record drops what only the running turn shows",
      [["part", { type: "retry", id: "retry", attempt: 1 }], ["part", preview("x")], ["part", { type: "text_delta", id: "text-1", text: "Hi" }],
       ["complete", null], ["part", { type: "retry", id: "retry", attempt: 2 }], ["part", { type: "text_delta", id: "text-1", text: "!" }]],
      ["text:text-1:Hi"]],
    ["completing with the record shows the stored parts only",
      [["part", { type: "text_delta", id: "text-1", text: "Hi" }], ["part", read("running")],
       ["complete", { id: "a1", parts: [{ type: "text", id: "text-1", text: "Hi there" }], completed_at: "2026-01-01T00:00:00Z" }]],
      ["text:text-1:Hi there"]],
    ["an update with the record so far keeps what still streams",
      [["part", { type: "text_delta", id: "text-2", text: "Hel" }],
       ["part", { type: "text", id: "text-1", text: "One." }],
       ["update", { id: "a1", content: "One.", parts: [{ type: "text", id: "text-1", text: "One." }] }],
       ["part", { type: "text_delta", id: "text-2", text: "lo" }]],
      ["text:text-1:One.", "text:text-2:Hello"]],
    ["a provider's search, never stored, stays after the part it followed",
      [["part", { type: "text", id: "text-1", text: "Looking." }], ["part", search],
       ["update", { id: "a1", parts: [{ type: "text", id: "text-1", text: "Looking." }, read("complete")] }],
       ["complete", { id: "a1", parts: [{ type: "text", id: "text-1", text: "Looking." }, read("complete"),
         { type: "text", id: "text-2", text: "Found." }], completed_at: "2026-01-01T00:00:00Z" }]],
      ["text:text-1:Looking.", "tool:tool-provider-0123456789ab:complete", "tool:tool-1-0:complete", "text:text-2:Found."]],
    ["and at the end when nothing before it is stored",
      [["part", search], ["complete", { id: "a1", parts: [{ type: "text", id: "text-1", text: "Found." }] }], ["complete", null]],
      ["text:text-1:Found.", "tool:tool-provider-0123456789ab:complete"]],
    ["a part without a type is ignored",
      [["part", { id: "x" } as Part], ["part", { type: "text", id: "text-1", text: "ok" }]],
      ["text:text-1:ok"]],
  ];
  it.each(cases)("%s", (_name, steps, shown) => {
    expect(run(steps)).toEqual(shown);
  });

  it("keeps an answered question answered when its waiting form comes again", () => {
    const m: Message = { id: "a1", parts: [] };
    applyPart(m, { type: "question", id: "question-q1", question: "Go?", options: ["Yes"], state: "waiting" });
    expect(answerQuestion(m, "q1", "Yes")?.state).toBe("answered");
    applyPart(m, { type: "question", id: "question-q1", question: "Go?", options: ["Yes"], state: "waiting" });
    expect(m.parts).toMatchObject([{ state: "answered", answer: "Yes" }]);
    expect(answerQuestion(m, "unknown", "x")).toBeNull();
  });

  it("tells a redraw of one part from a redraw of the list", () => {
    const m: Message = { id: "a1", parts: [] };
    expect(applyPart(m, preview("a")).kind).toBe("part");
    expect(applyPart(m, written).kind).toBe("all");
    expect(applyPart(m, written).kind).toBe("part");
    expect(applyPart(m, read("running", { id: "tool-2-0", name: "write_file" })).kind).toBe("none");
  });
});

describe("contentBesideError", () => {
  const error = (text: string) => [{ id: "e", type: "error", text } as Part];
  it.each<[string, string, Part[], string]>([
    ["the error said again", "Error: the model refused", error("the model refused"), ""],
    ["the same words", "rate limited", error("Error: rate limited"), ""],
    ["the answer so far, then the error", "Half an answer\n\nError: cut off", error("cut off"), "Half an answer"],
    ["an answer the error does not repeat", "Here is the plan", error("cut off"), "Here is the plan"],
    ["the error's words inside the answer, not at its end", "cut off here, then more", error("cut off"), "cut off here, then more"],
    ["no error part", "Error: x", [{ id: "t", type: "text", text: "y" } as Part], "Error: x"],
    ["an error part without words", "Some text", error(""), "Some text"],
  ])("%s", (_what, content, parts, want) => expect(contentBesideError(content, parts)).toBe(want));
});
