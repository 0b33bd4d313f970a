// @vitest-environment node (plain logic: the browser's channel and locks are played below)
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSource } from "./fake_source";
import { Stream } from "./hub";
import { TabRelay, type TabWorld } from "./tabs";

// One browser: its broadcast channels and its locks, shared by the tabs made
// from it. A tab that closes lets go of its locks, as a page does.
class FakeBrowser {
  private members = new Map<string, Set<{ onmessage: ((ev: { data: any }) => void) | null }>>();
  private owners = new Map<string, string>();
  private queues = new Map<string, { tab: string; granted: () => void }[]>();
  private tabs: { id: string; relay: TabRelay }[] = [];
  private count = 0;

  world(id: string): TabWorld {
    return {
      channel: (name) => {
        const self = {
          onmessage: null as ((ev: { data: any }) => void) | null,
          postMessage: (m: unknown) => {
            for (const other of this.members.get(name) || [])
              if (other !== self) {
                const data = structuredClone(m);
                queueMicrotask(() => other.onmessage?.({ data }));
              }
          },
          close: () => this.members.get(name)?.delete(self),
        };
        if (!this.members.has(name)) this.members.set(name, new Set());
        this.members.get(name)!.add(self);
        return self;
      },
      hold: (name, granted) => {
        const queue = this.queues.get(name) || [];
        this.queues.set(name, queue);
        queue.push({ tab: id, granted });
        this.grant(name);
      },
      held: async () => [...this.owners.keys()],
      source: (url) => new FakeSource(url),
    };
  }

  private grant(name: string) {
    if (this.owners.has(name)) return;
    const next = this.queues.get(name)?.shift();
    if (!next) return;
    this.owners.set(name, next.tab);
    queueMicrotask(next.granted);
  }

  open() {
    const id = "t" + ++this.count;
    const relay = new TabRelay(this.world(id));
    this.tabs.push({ id, relay });
    return { id, relay, stream: (url = "/api/events") => new Stream(url, true, (u) => relay.open(u)) };
  }

  // A tab that ends without a word: its locks go, its streams stay held.
  kill(id: string) {
    const tab = this.tabs.find((t) => t.id === id)!;
    tab.relay.stop();
    for (const [name, owner] of [...this.owners]) if (owner === id) {
      this.owners.delete(name);
      this.grant(name);
    }
    for (const q of this.queues.values()) q.splice(0, q.length, ...q.filter((e) => e.tab !== id));
  }
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const open = (url = "/api/events") => FakeSource.all.filter((s) => s.url === url && !s.closed);

beforeEach(() => {
  vi.useFakeTimers();
  FakeSource.reset();
});
afterEach(() => vi.useRealTimers());

describe("TabRelay", () => {
  it("gives every tab the frames of one connection and closes it with the last holder", async () => {
    const browser = new FakeBrowser();
    const tabs = Array.from({ length: 10 }, () => browser.open());
    const got: string[][] = tabs.map(() => []);
    const streams = tabs.map((tab, i) => {
      const s = tab.stream();
      s.on("session.updated", (d) => got[i].push(d.id));
      s.acquire();
      return s;
    });
    await settle();
    expect(open()).toHaveLength(1);
    open()[0].open();
    await settle();
    expect(streams.map((s) => s.state.value)).toEqual(Array(10).fill("live"));
    open()[0].emit("session.updated", { id: "a" });
    open()[0].emit("plugin.unheard", { id: "b" });
    await settle();
    expect(got).toEqual(Array(10).fill(["a"]));

    // A session stream of one tab is a connection of its own, held by it alone.
    const chat = tabs[3].stream("/api/sessions/s1/events");
    chat.acquire();
    await settle();
    expect(open("/api/sessions/s1/events")).toHaveLength(1);
    chat.release();
    await settle();
    expect(open("/api/sessions/s1/events")).toHaveLength(0);

    for (const s of streams.slice(1)) s.release();
    await settle();
    expect(open()).toHaveLength(1);
    streams[0].release();
    await settle();
    expect(open()).toHaveLength(0);
  });

  it("carries on in the next tab when the leader goes, and the others read again", async () => {
    const browser = new FakeBrowser();
    const first = browser.open();
    const second = browser.open();
    const third = browser.open();
    const a = first.stream(), b = second.stream(), c = third.stream();
    const heard: string[] = [];
    c.on("x", (d) => heard.push(d.n));
    for (const s of [a, b, c]) s.acquire();
    await settle();
    open()[0].open();
    await settle();
    expect([first.relay.leading, second.relay.leading]).toEqual([true, false]);

    browser.kill(first.id);
    FakeSource.all[0].close();
    await settle();
    expect(second.relay.leading).toBe(true);
    expect(open()).toHaveLength(1);
    open()[0].open();
    await settle();
    expect([b.reconnects.value, c.reconnects.value]).toEqual([1, 1]);
    open()[0].emit("x", { n: "after" });
    await settle();
    expect(heard).toEqual(["after"]);
  });

  it("lets go of what a vanished tab held, after two looks", async () => {
    const browser = new FakeBrowser();
    const leader = browser.open();
    const other = browser.open();
    leader.stream().acquire();
    other.stream("/api/sessions/s1/events").acquire();
    await settle();
    expect(open("/api/sessions/s1/events")).toHaveLength(1);
    browser.kill(other.id);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(open("/api/sessions/s1/events")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(open("/api/sessions/s1/events")).toHaveLength(0);
    expect(open()).toHaveLength(1);
  });

  it("opens every connection anew on a restart and on a stream the server ended", async () => {
    const browser = new FakeBrowser();
    const tabs = [browser.open(), browser.open()];
    const streams = tabs.map((t) => t.stream());
    for (const s of streams) s.acquire();
    await settle();
    open()[0].open();
    await settle();

    tabs[1].relay.restart("remote:a");
    await settle();
    expect(FakeSource.all).toHaveLength(2);
    expect(open()).toHaveLength(1);
    open()[0].open();
    await settle();
    expect(streams.map((s) => s.reconnects.value)).toEqual([1, 1]);
    // The other tab asks too, having seen the same change: one is enough;
    // a change back is another.
    tabs[0].relay.restart("remote:a");
    await settle();
    expect(FakeSource.all).toHaveLength(2);
    tabs[0].relay.restart("local");
    await settle();
    expect(FakeSource.all).toHaveLength(3);
    open()[0].open();
    await settle();

    // Refused for good: each tab asks again after its pause, and one new
    // connection serves both.
    open()[0].fail(true);
    await settle();
    expect(streams.map((s) => s.state.value)).toEqual(["lost", "lost"]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(open()).toHaveLength(1);
    open()[0].open();
    await settle();
    expect(streams.map((s) => s.state.value)).toEqual(["live", "live"]);
  });
});
