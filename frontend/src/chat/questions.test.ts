// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { setSourceFactory, type SourceLike } from "../streams/hub";
import { questionsWaiting, watchQuestions } from "./questions";

describe("questions waiting in other chats", () => {
  it("are counted until answered or dismissed, and not for the open chat", () => {
    const listeners = new Map<string, ((ev: MessageEvent) => void)[]>();
    let source!: SourceLike;
    setSourceFactory(() => (source = {
      readyState: 1, onopen: null, onerror: null, close() {},
      addEventListener: (t, fn) => listeners.set(t, [...(listeners.get(t) || []), fn]),
    }));
    const emit = (t: string, d: unknown) => (listeners.get(t) || []).forEach((fn) => fn(new MessageEvent(t, { data: JSON.stringify(d) })));
    let open: string | null = null;
    watchQuestions(() => open);
    source.onopen?.(new Event("open"));
    open = "open";
    emit("question.asked", { request_id: "q1", session_id: "other", question: "Go on?" });
    emit("question.asked", { request_id: "q2", session_id: "open", question: "Here?" });
    emit("question.asked", { request_id: "q3", session_id: "third", question: "And?" });
    expect([...questionsWaiting.value]).toEqual([["q1", "other"], ["q3", "third"]]);
    emit("question.replied", { request_id: "q1", session_id: "other", answers: ["yes"] });
    emit("question.rejected", { request_id: "q3", session_id: "third" });
    expect(questionsWaiting.value.size).toBe(0);
  });
});
