import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSource } from "../streams/fake_source";
import { setSourceFactory } from "../streams/hub";
import { loadOlder, loadSessions, openSession, state } from "./conversation";

// A stand-in manager that answers pages as the real one does: the latest
// `limit` messages before the cursor, and the list newest first.
let messages: any[] = [];
let sessions: any[] = [];
let asked: string[] = [];

function page<T>(all: T[], limit: number, end: number) {
  const begin = Math.max(0, end - limit);
  return { items: all.slice(begin, end), begin };
}

beforeEach(() => {
  FakeSource.reset();
  setSourceFactory((url) => new FakeSource(url));
  messages = Array.from({ length: 450 }, (_, i) => ({ id: "m" + i, role: "user", content: "c" + i, parts: [] }));
  sessions = Array.from({ length: 430 }, (_, i) => ({ id: "s" + String(i).padStart(3, "0"), updated_at: "t" }));
  asked = [];
  vi.stubGlobal("fetch", async (url: string) => {
    asked.push(url);
    const u = new URL(url, "http://x");
    const limit = Number(u.searchParams.get("limit") || "0");
    const cursor = u.searchParams.get("cursor");
    let body: unknown = {};
    if (u.pathname === "/api/sessions") {
      const start = cursor ? sessions.findIndex((s) => s.id === cursor) + 1 : 0;
      const items = sessions.slice(start, start + limit);
      body = { sessions: items, total: sessions.length, next_cursor: start + limit < sessions.length ? items[items.length - 1].id : null };
    } else if (u.pathname.startsWith("/api/sessions/")) {
      const end = cursor ? messages.findIndex((m) => m.id === cursor) : messages.length;
      const p = page(messages, limit, end);
      body = { session: { id: "s1", state: "idle" }, messages: p.items, todos: [], total: messages.length, next_cursor: p.begin > 0 ? messages[p.begin].id : null };
    }
    const text = JSON.stringify(body);
    return { status: 200, text: async () => text };
  });
});

afterEach(async () => {
  await openSession(null);
  vi.unstubAllGlobals();
});

describe("reading by pages", () => {
  it("opens a chat at its latest page and reads older ones down to the first message", async () => {
    const opened = openSession("s1");
    FakeSource.last().open();
    await opened;
    await vi.waitFor(() => expect(state.messages.length).toBe(200));
    expect(state.messages[0].id).toBe("m250");
    expect(state.messages[199].id).toBe("m449");
    await loadOlder();
    await loadOlder();
    expect(state.messages.map((m) => m.id)).toEqual(messages.map((m) => m.id));
    expect(state.older).toBeNull();
    // Nothing more to read: no request is made.
    const before = asked.length;
    await loadOlder();
    expect(asked.length).toBe(before);
  });

  it("reads the whole session list by pages, in its order", async () => {
    await loadSessions();
    expect(state.sessions.map((s) => s.id)).toEqual(sessions.map((s) => s.id));
    expect(asked.filter((u) => u.startsWith("/api/sessions?")).length).toBe(3);
  });
});
