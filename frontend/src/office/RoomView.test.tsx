import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { FakeSource } from "../streams/fake_source";
import { setSourceFactory } from "../streams/hub";
import { registerStrings } from "../i18n";
import { en } from "./strings.en";
import { fa } from "./strings.fa";
import { zh } from "./strings.zh";
import { RoomView } from "./RoomView";

registerStrings({ en, fa, zh });

const msg = (id: string, author: string, content: string, role = "staff") =>
  ({ id, group_id: "r1", role, author, content, created_at: "2026-01-01T10:00:00Z", meta: {} });
const room = {
  id: "r1", title: "Planning", company_id: "default", proposition: "", workspace: "", members: ["bo", "ana"],
  member_priorities: { bo: -1, ana: 5 }, triggers: [], interactions: [], auto_output: false, enabled: true, created_at: "", updated_at: "",
};

// The log measures its rows as they are drawn; jsdom lays nothing out.
class NoSizes {
  observe() {}
  unobserve() {}
  disconnect() {}
}

let stored: unknown[];
let reads: number;
beforeEach(() => {
  vi.stubGlobal("ResizeObserver", NoSizes);
  FakeSource.reset();
  setSourceFactory((url) => new FakeSource(url));
  stored = [msg("m1", "admin", "Plan it", "admin")];
  reads = 0;
  vi.stubGlobal("fetch", async (url: string) => {
    const u = String(url);
    let body: unknown;
    if (u.endsWith("/messages")) {
      reads++;
      body = { messages: stored };
    } else if (u.endsWith("/turn")) body = { group_id: "r1", locked: false, holder: null, order: [{ name: "bo", priority: -1, holding: false }, { name: "ana", priority: 5, holding: false }] };
    else body = { group: room };
    return new Response(JSON.stringify(body), { status: 200 });
  });
});
const roots: HTMLElement[] = [];
function mount() {
  const root = document.body.appendChild(document.createElement("div"));
  roots.push(root);
  return root;
}
afterEach(() => {
  // Unmounted, so that the streams are let go as on a real page.
  for (const r of roots.splice(0)) render(null, r);
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

// The page reads the room once its stream is connected.
async function open(root: HTMLElement) {
  await act(() => render(<RoomView params={{ gid: "r1" }} />, root));
  const s = FakeSource.find("/api/groups/r1/events")!;
  await act(() => s.open());
  await flush();
  return s;
}
const flush = () => act(async () => { for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0)); });
const authors = (root: Element) => [...root.querySelectorAll(".room-msg")].map((e) => (e as HTMLElement).dataset.author);

describe("the live room", () => {
  it("applies events that come faster than the page draws, each to the newest state", async () => {
    const root = mount();
    const s = await open(root);
    await act(() => {
      // One burst, as a member's reply and the end of its turn arrive.
      s.emit("group.turn.started", { group_id: "r1", staff: "bo", priority: -1, in_reply_to: "m1" });
      s.emit("group.message.new", msg("m2", "bo", "Hall booked"));
      s.emit("group.turn.completed", { group_id: "r1", staff: "bo", priority: -1, posted: true });
      s.emit("group.turn.started", { group_id: "r1", staff: "ana", priority: 5, in_reply_to: "m1" });
      s.emit("group.message.new", msg("m3", "ana", "Budget checked"));
      s.emit("group.message.new", msg("m3", "ana", "Budget checked"));
    });
    expect(authors(root)).toEqual(["admin", "bo", "ana"]);
    expect(root.querySelector(".turn-order li.holding")?.getAttribute("data-name")).toBe("ana");
    expect(root.querySelector(".turn-now")?.textContent).toBe("ana is answering now");
  });

  it("reads the log at once, then what came before its stream connected, and all of it after a reconnect", async () => {
    const root = mount();
    await act(() => render(<RoomView params={{ gid: "r1" }} />, root));
    await flush();
    // Drawn before the stream is there.
    expect(reads).toBe(1);
    expect(authors(root)).toEqual(["admin"]);
    stored = [...stored, msg("m2", "bo", "Posted before the stream connected")];
    const s = FakeSource.find("/api/groups/r1/events")!;
    await act(() => s.open());
    await flush();
    expect(reads).toBe(2);
    expect(authors(root)).toEqual(["admin", "bo"]);
    stored = [...stored, msg("m3", "ana", "Posted while the page was away")];
    // The browser opens the stream again after a drop.
    await act(() => s.open());
    await flush();
    expect(reads).toBe(3);
    expect(authors(root)).toEqual(["admin", "bo", "ana"]);
  });

  it("draws only the newest rows of a long log, and what is added after them", async () => {
    stored = Array.from({ length: 250 }, (_, i) => msg("m" + i, "bo", "Reply " + i));
    const root = mount();
    const s = await open(root);
    const shown = () => [...root.querySelectorAll(".room-msg")].map((e) => (e as HTMLElement).dataset.id);
    expect(shown().length).toBeGreaterThan(0);
    expect(shown().length).toBeLessThan(30);
    expect(shown().at(-1)).toBe("m249");
    await act(() => s.emit("group.message.new", msg("m250", "ana", "One more")));
    await flush();
    expect(shown().at(-1)).toBe("m250");
    expect(root.querySelector('.room-msg[data-id="m250"] .md')?.textContent?.trim()).toBe("One more");
  });
});
