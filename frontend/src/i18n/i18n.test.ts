import { describe, expect, it } from "vitest";
import { loadLang, lookup, pick, registerStrings, setLang, t, type Lang } from "./index";

// Every group's tables: the Persian and Chinese ones must carry every
// English key (the types say so too; this catches a table left out).
const tables = import.meta.glob("../*/strings.*.ts", { eager: true }) as Record<string, Record<string, Record<string, string>>>;

describe("strings", () => {
  it("has every English key in Persian and Chinese, in every group", () => {
    const groups = new Set(Object.keys(tables).map((p) => p.split("/")[1]));
    expect(groups.size).toBeGreaterThan(1);
    for (const g of groups) {
      const en = Object.values(tables[`../${g}/strings.en.ts`] || {})[0] || {};
      for (const l of ["fa", "zh"]) {
        const other = Object.values(tables[`../${g}/strings.${l}.ts`] || {})[0] || {};
        expect(Object.keys(en).filter((k) => !(k in other)), `${g} ${l}`).toEqual([]);
      }
    }
  });

  it("falls back to English, then to the key, and fills places", () => {
    registerStrings({ en: { "x.hi": "Hi {name}", "x.only": "Only English" }, fa: { "x.hi": "سلام {name}" }, zh: {} });
    setLang("fa");
    expect(t("x.hi", { name: "Ali" })).toBe("سلام Ali");
    expect(t("x.only")).toBe("Only English");
    expect(t("x.missing")).toBe("x.missing");
    expect(lookup("x.missing")).toBeNull();
    expect(document.documentElement.dir).toBe("rtl");
    expect(document.documentElement.lang).toBe("fa");
    setLang("zh");
    expect(document.documentElement.dir).toBe("ltr");
    setLang("en");
  });

  it("takes the one form of a text for a count of one, where it has one", () => {
    registerStrings({ en: { "x.items": "{count} items", "x.items_one": "{count} item", "x.plain": "{count} ×" }, fa: { "x.items": "{count} مورد" }, zh: {} });
    expect(["en", "fa"].map((l) => { setLang(l as Lang); return [0, 1, 2].map((count) => t("x.items", { count })); })).toEqual([
      ["0 items", "1 item", "2 items"],
      // A language with one form for every count keeps its own text, and
      // its own digits.
      ["۰ مورد", "۱ مورد", "۲ مورد"],
    ]);
    setLang("fa");
    // Numbers in the page's digits, numbers given as text too; other
    // values as they are.
    expect([t("x.items", { count: 1.5 }), t("x.items", { count: "12" }), t("x.items", { count: "v2" })]).toEqual(["۱٫۵ مورد", "۱۲ مورد", "v2 مورد"]);
    setLang("en");
    expect(t("x.plain", { count: 1 })).toBe("1 ×");
  });

  it("picks a server text in the chosen language", () => {
    setLang("fa");
    expect(pick({ en: "Store", fa: "فروشگاه" })).toBe("فروشگاه");
    expect(pick({ en: "Store" })).toBe("Store");
    expect(pick(null, "none")).toBe("none");
    setLang("en");
  });

  it("fetches a translation given as a loader when its language is chosen, and again after a failure", async () => {
    const asked: string[] = [];
    let fail = true;
    registerStrings({
      en: { "y.hello": "Hello" },
      fa: async () => {
        asked.push("fa");
        if (fail) throw new Error("offline");
        return { "y.hello": "درود" };
      },
      zh: async () => (asked.push("zh"), { "y.hello": "你好" }),
    });
    expect(asked).toEqual([]);
    setLang("fa");
    await loadLang("fa");
    // Not there: English meanwhile, and asked again at the next choice.
    expect(t("y.hello")).toBe("Hello");
    fail = false;
    setLang("en");
    setLang("fa");
    await loadLang("fa");
    expect(t("y.hello")).toBe("درود");
    expect(asked).toEqual(["fa", "fa"]);
    await loadLang("fa");
    expect(asked).toEqual(["fa", "fa"]);
    setLang("en");
  });

  it("is in a language only once the tables of every group that registered meanwhile are in", async () => {
    await setLang("fa");
    const arrive: Record<string, () => void> = {};
    for (const group of ["g1", "g2", "g3"])
      registerStrings({
        en: { [`${group}.title`]: "New chat" },
        fa: () => new Promise((done) => (arrive[group] = () => done({ [`${group}.title`]: "گفتگوی تازه" }))),
        zh: {},
      });
    let ready = false;
    const all = loadLang("fa").then(() => (ready = true));
    // The last group's table first, then the middle one's: the first is
    // still on its way.
    arrive.g3();
    arrive.g2();
    await new Promise((r) => setTimeout(r, 0));
    expect(ready).toBe(false);
    arrive.g1();
    await all;
    expect(["g1", "g2", "g3"].map((g) => t(`${g}.title`))).toEqual(["گفتگوی تازه", "گفتگوی تازه", "گفتگوی تازه"]);
    await setLang("en");
  });
});
