import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { lang, registerStrings, setLang } from "../i18n";
import { alertText } from "./alert";
import { chooseLanguage, startLanguageSync, syncLanguage } from "./language";

// The manager's two language routes, answered as it answers them.
function manager(language: string, answer: unknown = { ok: true }) {
  const posted: unknown[] = [];
  vi.stubGlobal("fetch", vi.fn(async (path: string, init?: RequestInit) => {
    if (path === "/api/pelunox/status") return new Response(JSON.stringify({ logged_in: false, language }));
    if (path === "/api/pelunox/language" && init?.method === "POST") {
      posted.push(JSON.parse(String(init.body)));
      return new Response(JSON.stringify(answer));
    }
    return new Response("{}", { status: 404 });
  }));
  return posted;
}

describe("the language and the manager", () => {
  beforeEach(() => {
    localStorage.clear();
    lang.value = "en";
    alertText.value = "";
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    // this browser's choice, the manager's language → the page's, what is sent
    ["none", null, "fa", "fa", []],
    ["none, the manager has none", null, "", "en", []],
    ["none, the manager's is unknown", null, "de", "en", []],
    ["the same", "zh", "zh", "zh", []],
    ["another", "fa", "en", "fa", [{ language: "fa" }]],
    ["one, the manager has none", "en", "", "en", [{ language: "en" }]],
  ] as const)("at start, chosen here: %s", async (_, saved, theirs, shown, sent) => {
    if (saved) setLang(saved);
    const posted = manager(theirs);
    await syncLanguage();
    expect(lang.value).toBe(shown);
    expect(posted).toEqual(sent);
  });

  it("sends a choice and shows the manager's refusal as it is", async () => {
    const posted = manager("en");
    await chooseLanguage("fa");
    expect([lang.value, localStorage.getItem("pelunox.lang"), posted]).toEqual(["fa", "fa", [{ language: "fa" }]]);
    manager("en", { ok: false, error: "invalid_language", language: "xx" });
    await chooseLanguage("zh");
    expect(alertText.value).toBe("invalid_language");
  });

  it("a choice made while the start's read is on its way is the one the manager is told", async () => {
    // The manager's answer comes after the user chose Persian and before
    // Persian's table has arrived: the page still shows English then.
    let answer!: () => void;
    const read = new Promise<void>((resolve) => (answer = resolve));
    let table!: () => void;
    registerStrings({ en: { "race.word": "word" }, fa: () => new Promise((resolve) => (table = () => resolve({ "race.word": "واژه" }))), zh: {} });
    const posted: unknown[] = [];
    vi.stubGlobal("fetch", vi.fn(async (path: string, init?: RequestInit) => {
      if (path === "/api/pelunox/status") {
        await read;
        return new Response(JSON.stringify({ logged_in: false, language: "en" }));
      }
      posted.push(JSON.parse(String(init?.body)));
      return new Response(JSON.stringify({ ok: true }));
    }));
    const start = syncLanguage();
    const choice = chooseLanguage("fa");
    answer();
    await start;
    table();
    await choice;
    expect([lang.value, posted]).toEqual(["fa", [{ language: "fa" }, { language: "fa" }]]);
  });

  it("keeps the page's language when the manager cannot be reached", async () => {
    setLang("fa");
    vi.stubGlobal("fetch", vi.fn(async () => { throw new TypeError("Failed to fetch"); }));
    expect(await syncLanguage()).toBe(false);
    expect(lang.value).toBe("fa");
    expect(alertText.value).toBe("");
  });

  it("a page that has never chosen takes the manager's language once the manager answers", async () => {
    // Two reads fail (the manager not answering yet, then a refusal), the
    // third finds Persian; each wait is longer than the one before.
    const answers = [
      () => { throw new TypeError("Failed to fetch"); },
      () => new Response("starting", { status: 503 }),
      () => new Response(JSON.stringify({ logged_in: false, language: "fa" })),
    ];
    const fetch = vi.fn(async () => answers[Math.min(fetch.mock.calls.length - 1, answers.length - 1)]());
    vi.stubGlobal("fetch", fetch);
    const waits: number[] = [];
    await startLanguageSync(async (ms) => void waits.push(ms));
    expect([lang.value, fetch.mock.calls.length, waits]).toEqual(["fa", 3, [1000, 2000]]);
    expect(alertText.value).toBe("");
  });
});
