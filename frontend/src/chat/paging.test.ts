import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSource } from "../streams/fake_source";
import { setSourceFactory } from "../streams/hub";
import { changeNamedRows, loadMoreSessions, loadOlder, loadSessions, openSession, sessionEvent, state } from "./conversation";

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
    } else if (u.pathname.startsWith("/api/sessions/") && limit === 1 && u.pathname !== "/api/sessions/s1") {
      const s = sessions.find((x) => "/api/sessions/" + x.id === u.pathname);
      if (!s) return { status: 404, text: async () => JSON.stringify({ error: "Session not found" }) };
      body = { session: s, messages: [], todos: [], total: 0, next_cursor: null };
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

  it("reads the session list a page at a time, the next one only when asked", async () => {
    const listReads = () => asked.filter((u) => u.startsWith("/api/sessions?")).length;
    await loadSessions();
    expect(state.sessions.map((s) => s.id)).toEqual(sessions.slice(0, 100).map((s) => s.id));
    expect(listReads()).toBe(1);
    for (let n = 2; n <= 5; ++n) {
      await loadMoreSessions();
      expect(listReads()).toBe(n);
    }
    expect(state.sessions.map((s) => s.id)).toEqual(sessions.map((s) => s.id));
    // The last page is in: nothing more is asked.
    await loadMoreSessions();
    expect(listReads()).toBe(5);
  });

  it("changes the rows an event names without reading the list again", async () => {
    await loadSessions();
    const before = asked.length;
    // A record in the event: used as it is, at the top. A name alone: that
    // session read by itself. Gone: the row leaves.
    sessionEvent("session.updated", { ...sessions[50], title: "renamed", updated_at: "t2" });
    sessions[70] = { ...sessions[70], state: "working" };
    sessionEvent("session.working", { id: sessions[70].id });
    sessionEvent("session.removed", { id: sessions[1].id });
    // A workflow's session is not the list's.
    sessionEvent("session.created", { id: "wf", kind: "workflow", updated_at: "t3" });
    await changeNamedRows();
    const ids = state.sessions.map((s) => s.id);
    expect(ids.slice(0, 2).sort()).toEqual([sessions[50].id, sessions[70].id].sort());
    expect(ids).not.toContain(sessions[1].id);
    expect(ids).not.toContain("wf");
    expect(ids.filter((id) => id === sessions[50].id).length).toBe(1);
    expect(state.sessions.find((s) => s.id === sessions[50].id).title).toBe("renamed");
    expect(state.sessions.find((s) => s.id === sessions[70].id).state).toBe("working");
    expect(ids.length).toBe(99);
    const reads = asked.slice(before);
    expect(reads).toEqual(["/api/sessions/" + sessions[70].id + "?limit=1"]);
  });
});
