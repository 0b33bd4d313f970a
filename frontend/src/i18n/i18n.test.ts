import { describe, expect, it } from "vitest";
import { lookup, pick, registerStrings, setLang, t } from "./index";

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

  it("picks a server text in the chosen language", () => {
    setLang("fa");
    expect(pick({ en: "Store", fa: "فروشگاه" })).toBe("فروشگاه");
    expect(pick({ en: "Store" })).toBe("Store");
    expect(pick(null, "none")).toBe("none");
    setLang("en");
  });
});
