// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSource } from "../streams/fake_source";
import { setSourceFactory } from "../streams/hub";
import { activeTab, openDocument, tabActions, tabs, tabsState, watchTabs } from "./tabs";

// The tab list on a stand-in manager: what it stores, and the global
// streams it feeds, which are only those it has answered (as the manager's
// own subscribes a stream before it answers it).
let stored: { id: string; title: string; url?: string }[] = [];
let active = "";
let made = 0;
let reads = 0;
// Reads held back until the test answers them (when `answerAtOnce` is off).
let answerAtOnce = true;
let waiting: (() => void)[] = [];

function announce(type: string, data: unknown) {
  for (const s of FakeSource.all) if (s.url === "/api/events" && s.readyState === 1) s.emit(type, data);
}

function openTab(title: string, more: Record<string, string> = {}) {
  const tab = { id: "t" + ++made, title, ...more };
  stored.push(tab);
  active = tab.id;
  announce("apptab.opened", { tab, focus: true });
  return tab;
}

const source = () => FakeSource.find("/api/events")!;
const titles = () => tabs.value.map((x) => x.title);

let stop: (() => void) | null = null;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  FakeSource.reset();
  stored = [];
  active = "";
  made = 0;
  reads = 0;
  answerAtOnce = true;
  waiting = [];
  tabs.value = [];
  activeTab.value = "";
  tabsState.value = "loading";
  setSourceFactory((url) => new FakeSource(url));
  vi.stubGlobal("fetch", async (url: string, init: { method: string; body?: string }) => {
    let body: unknown = { ok: true };
    if (url === "/api/tabs" && init.method === "GET") {
      // The list as it is when the read is made.
      reads++;
      body = { tabs: structuredClone(stored), active, placements: {} };
      if (!answerAtOnce) await new Promise<void>((r) => waiting.push(r));
    } else if (url === "/api/tabs" && init.method === "POST") {
      const asked = JSON.parse(init.body!).path;
      if (asked.endsWith(".broken")) {
        const text = JSON.stringify({ error: `Failed to read document ${asked}: malformed document: no pages ` +
          "(fall back to read_document / read_file if it is not a supported format)" });
        return { status: 400, text: async () => text };
      }
      body = { tab: openTab(asked, { app: "document", kind: "markdown", url: asked }) };
    } else if (init.method === "DELETE") {
      const id = decodeURIComponent(url.split("/").pop()!);
      stored = stored.filter((x) => x.id !== id);
      if (active === id) active = stored[stored.length - 1]?.id || "";
      announce("apptab.closed", { tab_id: id });
    }
    const text = JSON.stringify(body);
    return { status: 200, text: async () => text };
  });
});

afterEach(() => {
  stop?.();
  stop = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

// The panel ends with the manager's list and current tab, whatever came
// while it was read and however late the reads were answered.
function expectManagerList() {
  expect(titles()).toEqual(stored.map((x) => x.title));
  expect(activeTab.value).toBe(active);
  expect(tabsState.value).toBe("live");
}

describe("the tab list read while the global stream is being answered", () => {
  // "open" and "fail" are the stream's, "wait" lets its wait run out,
  // "elsewhere" is a tab another client opens, "page" one the page opens,
  // "answer" answers the oldest read held back.
  type Step = "open" | "fail" | "wait" | "elsewhere" | "page" | "answer";
  const cases: [string, Step[], boolean][] = [
    ["a tab opened elsewhere before the stream opens", ["elsewhere", "open"], true],
    ["the page opens a tab while the first read is under way", ["open", "page", "answer"], false],
    ["the stream fails first and opens after a tab is opened", ["fail", "elsewhere", "open"], true],
    ["the stream is slow: the list is read without it, and again once it opens", ["wait", "elsewhere", "open"], true],
  ];
  it.each(cases)("%s", async (_name, steps, atOnce) => {
    answerAtOnce = atOnce;
    stop = watchTabs();
    for (const step of steps) {
      if (step === "open") source().open();
      else if (step === "fail") source().fail();
      else if (step === "wait") await vi.advanceTimersByTimeAsync(10_000);
      else if (step === "elsewhere") openTab("Groceries");
      else if (step === "page") await tabActions.open("/home/me/plan.md");
      else waiting.shift()!();
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(stored.length).toBe(1);
    expectManagerList();
  });

  it("reads a list whose stream opens at once only once", async () => {
    stop = watchTabs();
    source().open();
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toBe(1);
  });
});

describe("the tab list read again while the stream goes on", () => {
  // The stream comes back after a break (the list is read again each time)
  // while tabs are opened elsewhere or closed from the page; the reads are
  // answered in the order given.
  type Step = "reconnect" | "elsewhere" | "close" | number;
  const cases: [string, Step[]][] = [
    ["a tab is opened elsewhere while the read is under way", ["reconnect", "elsewhere", 0]],
    ["the page closes a tab while the read is under way", ["reconnect", "close", 0]],
    ["an earlier read is answered after a later one", ["reconnect", "elsewhere", "reconnect", "elsewhere", 1, 0]],
  ];
  it.each(cases)("%s", async (_name, steps) => {
    openTab("The plan");
    stop = watchTabs();
    source().open();
    await vi.advanceTimersByTimeAsync(0);
    expect(titles()).toEqual(["The plan"]);
    answerAtOnce = false;
    for (const step of steps) {
      if (step === "reconnect") {
        source().fail();
        source().open();
      } else if (step === "elsewhere") {
        openTab("Groceries " + made);
      } else if (step === "close") {
        await tabActions.close(stored[0].id);
      } else {
        waiting[step]();
      }
      await vi.advanceTimersByTimeAsync(0);
    }
    expectManagerList();
  });
});

describe("a document listed without its text", () => {
  // The manager lists and announces a document with its size only; the
  // tab's own read gives the text.
  const doc = (version: string) => ({ id: "d1", title: "Report", kind: "markdown", text_bytes: 9, updated_at: version });
  let texts: Record<string, string> = {};
  let wholeReads = 0;

  beforeEach(() => {
    texts = { v1: "# Report\n" };
    wholeReads = 0;
    const listed = globalThis.fetch as any;
    vi.stubGlobal("fetch", async (url: string, init: { method: string; body?: string }) => {
      if (url === "/api/tabs/d1" && init.method === "GET") {
        wholeReads++;
        const now = stored.find((x) => x.id === "d1") as any;
        if (!now) return { status: 404, text: async () => JSON.stringify({ error: "Tab not found" }) };
        const tab = { ...now, text: texts[now.updated_at], markdown: texts[now.updated_at] };
        delete tab.text_bytes;
        return { status: 200, text: async () => JSON.stringify({ tab }) };
      }
      return listed(url, init);
    });
  });

  it("is shown with its text, read once per version of the tab", async () => {
    stored = [doc("v1") as any];
    active = "d1";
    stop = watchTabs();
    source().open();
    await vi.advanceTimersByTimeAsync(0);
    expect(tabs.value[0].markdown).toBe("# Report\n");
    expect(wholeReads).toBe(1);

    // Read again after a reconnect: the text known for this version stays.
    source().fail();
    await vi.advanceTimersByTimeAsync(10_000);
    source().open();
    await vi.advanceTimersByTimeAsync(0);
    expect(tabs.value[0].markdown).toBe("# Report\n");
    expect(wholeReads).toBe(1);

    // The document changed: its new text is read.
    texts.v2 = "# Report, revised\n";
    stored = [doc("v2") as any];
    announce("apptab.updated", { tab: doc("v2") });
    await vi.advanceTimersByTimeAsync(0);
    expect(tabs.value[0].markdown).toBe("# Report, revised\n");
    expect(wholeReads).toBe(2);
  });

  it("closed before its text arrives shows nothing and says nothing", async () => {
    stop = watchTabs();
    source().open();
    await vi.advanceTimersByTimeAsync(0);
    announce("apptab.opened", { tab: doc("v1"), focus: true });
    announce("apptab.closed", { tab_id: "d1" });
    await vi.advanceTimersByTimeAsync(0);
    expect(tabs.value).toEqual([]);
  });

  it("a document that cannot be read is refused in a sentence for a person", async () => {
    await expect(tabActions.open("/home/u/report.broken")).rejects.toThrow(
      /^Failed to read document \/home\/u\/report\.broken: malformed document: no pages$/);
  });
});

describe("a document opened again", () => {
  // Opened from the panel (which follows the list) or read by Files (no
  // panel shown, so no list followed), again and again, with a page or a
  // different document between: one tab per document, the last one read,
  // shown as the current one when opened from the panel.
  const cases: [string, boolean][] = [["from the panel", true], ["by Files", false]];
  it.each(cases)("%s keeps one tab per document", async (_name, panel) => {
    openTab("A page", { app: "browser", kind: "url", url: "https://example.org/features.docx" });
    if (panel) {
      stop = watchTabs();
      source().open();
      await vi.advanceTimersByTimeAsync(0);
    }
    const open = (file: string) => (panel ? tabActions.open(file) : openDocument(file, false));
    for (const file of ["/home/u/features.docx", "/home/u/features.docx", "/home/u/notes.md", "/home/u/features.docx"]) {
      await open(file);
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(stored.map((x) => x.url)).toEqual(["https://example.org/features.docx", "/home/u/notes.md", "/home/u/features.docx"]);
    if (panel) {
      expectManagerList();
      expect(activeTab.value).toBe(stored[2].id);
    }
  });
});
