// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSource } from "./fake_source";
import { HEARTBEAT_TIMEOUT_MS, RETRY_MS, Stream, setSourceFactory } from "./hub";

const last = () => FakeSource.last();

beforeEach(() => {
  vi.useFakeTimers();
  FakeSource.reset();
  setSourceFactory((url) => new FakeSource(url));
});
afterEach(() => vi.useRealTimers());

describe("Stream", () => {
  it("holds one connection for every user and closes it with the last", () => {
    const s = new Stream("/api/events", true);
    s.acquire();
    s.acquire();
    expect(FakeSource.all).toHaveLength(1);
    s.release();
    expect(last().closed).toBe(false);
    s.release();
    expect(last().closed).toBe(true);
  });

  it("delivers the types listened to, skips unknown types and bad frames", () => {
    const s = new Stream("/api/events", true);
    const got: unknown[] = [];
    s.on("session.updated", (d) => got.push(d));
    s.acquire();
    last().open();
    last().emit("session.updated", '{"id":"a"}');
    last().emit("plugin.whatever", '{"x":1}');
    last().emit("session.updated", "{not json");
    // A listener added while connected is hooked at once.
    s.on("plugin.whatever", (d) => got.push(d));
    last().emit("plugin.whatever", '{"x":2}');
    expect(got).toEqual([{ id: "a" }, { x: 2 }]);
  });

  it("counts reconnects, so screens read again, but not the first open", () => {
    const s = new Stream("/api/events", true);
    s.acquire();
    last().open();
    expect(s.reconnects.value).toBe(0);
    expect(s.state.value).toBe("live");
    // The browser reconnects by itself after a dropped connection.
    last().fail(false);
    expect(s.state.value).toBe("lost");
    last().open();
    expect(s.reconnects.value).toBe(1);
    expect(FakeSource.all).toHaveLength(1);
  });

  it("counts a restart (remote mode switched) as a reconnect", () => {
    const s = new Stream("/api/events", true);
    s.acquire();
    last().open();
    s.restart();
    expect(FakeSource.all[0].closed).toBe(true);
    last().open();
    expect(s.reconnects.value).toBe(1);
  });

  it("opens a new source when the server closed it", () => {
    const s = new Stream("/api/sessions/x/events", true);
    s.acquire();
    last().open();
    last().fail(true);
    vi.advanceTimersByTime(RETRY_MS);
    expect(FakeSource.all).toHaveLength(2);
    last().open();
    expect(s.reconnects.value).toBe(1);
  });

  it("reads a silent stream as lost after the heartbeat stops, and starts over", () => {
    const s = new Stream("/api/events", true);
    s.acquire();
    last().open();
    vi.advanceTimersByTime(HEARTBEAT_TIMEOUT_MS - 1000);
    last().emit("__heartbeat", "{}");
    vi.advanceTimersByTime(HEARTBEAT_TIMEOUT_MS - 1000);
    expect(s.state.value).toBe("live");
    vi.advanceTimersByTime(2000);
    expect(s.state.value).toBe("lost");
    expect(FakeSource.all[0].closed).toBe(true);
    vi.advanceTimersByTime(RETRY_MS);
    expect(FakeSource.all).toHaveLength(2);
  });

  it("never times out a room stream, which has no heartbeat", () => {
    const s = new Stream("/api/groups/g/events", false);
    s.acquire();
    last().open();
    vi.advanceTimersByTime(HEARTBEAT_TIMEOUT_MS * 3);
    expect(s.state.value).toBe("live");
    expect(FakeSource.all).toHaveLength(1);
  });
});
