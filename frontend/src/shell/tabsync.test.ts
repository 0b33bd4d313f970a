// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { companyId, epoch } from "../api/company";
import { lang } from "../i18n";
import { coalesced, storedChoiceChanged } from "./tabsync";

describe("storedChoiceChanged", () => {
  it.each<[string, string | null, string | null, string, string, number]>([
    ["another company is taken and every view reads again", "pelunox.company", "acme", "acme", "en", 1],
    ["the same company again changes nothing", "pelunox.company", "acme", "acme", "en", 0],
    ["a company removed is the default", "pelunox.company", null, "", "en", 1],
    ["a language is taken", "pelunox.lang", "fa", "", "fa", 0],
    ["an unknown language is passed over", "pelunox.lang", "de", "", "fa", 0],
    ["other keys are passed over", "pelunox.draft", "x", "", "fa", 0],
    ["storage cleared keeps what is shown", null, null, "", "fa", 0],
  ])("%s", (_what, key, value, company, language, reads) => {
    const before = epoch.value;
    storedChoiceChanged(key, value);
    expect([companyId.value, lang.value, epoch.value - before]).toEqual([company, language, reads]);
  });
});

describe("coalesced", () => {
  it("never runs twice at once and runs once more for what came meanwhile", async () => {
    let runs = 0;
    let finish: () => void = () => {};
    const read = coalesced(() => new Promise<void>((r) => { runs++; finish = r; }));
    void read();
    void read();
    void read();
    expect(runs).toBe(1);
    finish();
    await Promise.resolve();
    await Promise.resolve();
    expect(runs).toBe(2);
    finish();
    await new Promise((r) => setTimeout(r, 0));
    expect(runs).toBe(2);
  });
});
