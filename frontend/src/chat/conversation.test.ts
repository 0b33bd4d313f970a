import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSource } from "../streams/fake_source";
import { setSourceFactory } from "../streams/hub";
import { openSession, state } from "./conversation";

// A session on a stand-in manager: what it stores, and the streams it
// feeds, which are only those it has answered (as the manager's own
// subscribes a stream before it answers it) and has not told to reload.
const unfed = new Set<FakeSource>();
let stored: any[] = [];
let reads = 0;
// Reads held back until the test answers them (when `answerAtOnce` is off).
let answerAtOnce = true;
let waiting: (() => void)[] = [];

// A message the manager stores and announces to the streams it answered.
function send(message: any) {
  stored.push(message);
  for (const s of FakeSource.all) if (s.readyState === 1 && !unfed.has(s)) s.emit("message.created", message);
}

const source = () => FakeSource.last();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  FakeSource.reset();
  unfed.clear();
  stored = [];
  reads = 0;
  answerAtOnce = true;
  waiting = [];
  setSourceFactory((url) => new FakeSource(url));
  // The session is read as it is when the read is made.
  vi.stubGlobal("fetch", async (url: string) => {
    let body: unknown = [];
    const m = /^\/api\/sessions\/([^/?]+)(\?.*)?$/.exec(url);
    if (m) {
      reads++;
      body = { session: { id: decodeURIComponent(m[1]), state: "idle" }, messages: structuredClone(stored), todos: [] };
      if (!answerAtOnce) await new Promise<void>((r) => waiting.push(r));
    }
    const text = JSON.stringify(body);
    return { status: 200, text: async () => text };
  });
});

afterEach(async () => {
  await openSession(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("a session opened while its stream is being answered", () => {
  // What happens between opening the session and its stream's answer; the
  // message sent meanwhile is shown in the end however the stream comes up.
  type Step = "open" | "fail" | "send" | "wait";
  const cases: [string, Step[]][] = [
    ["the stream opens before the message is sent", ["open", "send"]],
    ["the message is sent before the stream opens", ["send", "open"]],
    ["the stream fails first and opens after the message", ["fail", "send", "open"]],
    ["the stream is slow: the session is read without it, and again once it opens", ["wait", "send", "open"]],
  ];
  it.each(cases)("%s", async (_name, steps) => {
    const opened = openSession("s-" + steps.join("-"));
    for (const step of steps) {
      if (step === "open") source().open();
      else if (step === "fail") source().fail();
      else if (step === "send") send({ id: "u1", role: "user", content: "Write my notes", parts: [] });
      else await vi.advanceTimersByTimeAsync(10_000);
      await vi.advanceTimersByTimeAsync(0);
    }
    await opened;
    await vi.advanceTimersByTimeAsync(0);
    expect(state.messages.map((m) => m.id)).toEqual(["u1"]);
    expect(state.session?.id).toBe("s-" + steps.join("-"));
  });

  it("reads a session whose stream opens at once only once", async () => {
    const opened = openSession("s-once");
    source().open();
    await opened;
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toBe(1);
  });
});

describe("a session read again while its stream goes on", () => {
  // The stream comes back after a break (the session is read again each
  // time) while messages keep coming; the reads are answered in the order
  // given. The view ends with every message, however late the answers.
  type Step = "reconnect" | "send" | number;
  const cases: [string, Step[]][] = [
    ["a message comes while the read is under way", ["reconnect", "send", 0]],
    ["an earlier read is answered after a later one", ["reconnect", "send", "reconnect", "send", 1, 0]],
  ];
  it.each(cases)("%s", async (_name, steps) => {
    stored = [{ id: "m0", role: "user", content: "Write my notes", parts: [] }];
    const opened = openSession("s-again-" + steps.join("-"));
    source().open();
    await opened;
    answerAtOnce = false;
    let sent = 0;
    for (const step of steps) {
      if (step === "reconnect") {
        source().fail();
        source().open();
      } else if (step === "send") {
        send({ id: "m" + ++sent, role: "assistant", content: "Reply " + sent, parts: [], completed_at: "2026-01-01T00:00:00Z" });
      } else {
        waiting[step]();
      }
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(state.messages.map((m) => m.id)).toEqual(stored.map((m) => m.id));
  });
});

describe("a stream the manager stops feeding", () => {
  it("is opened again and the session read again", async () => {
    stored = [{ id: "m0", role: "user", content: "Write my notes", parts: [] }];
    const opened = openSession("s-reload");
    source().open();
    await opened;
    // The page fell too far behind: the manager says so and feeds that
    // connection no more, while the turn goes on.
    const behind = source();
    behind.emit("session.reload", { id: "s-reload" });
    unfed.add(behind);
    send({ id: "m1", role: "assistant", content: "Reply", parts: [], completed_at: "2026-01-01T00:00:00Z" });
    source().open();
    await vi.advanceTimersByTimeAsync(0);
    expect(source()).not.toBe(behind);
    expect(state.messages.map((m) => m.id)).toEqual(["m0", "m1"]);
  });
});
