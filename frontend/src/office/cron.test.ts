// Cron schedules read as the scheduler reads them: the next time each
// names from a given start, and said in words.
import { describe, expect, it } from "vitest";
import { registerStrings, setLang } from "../i18n";
import { describeCron, nextRun, parseCron } from "./cron";
import { en } from "./strings.en";
import { fa } from "./strings.fa";
import { zh } from "./strings.zh";

registerStrings({ en, fa, zh });

const at = (s: string) => new Date(s);
const iso = (d: Date | null) => (d ? `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")} ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}` : null);

describe("a cron schedule", () => {
  it("names its next time as the scheduler does", () => {
    const from = at("2027-01-03T03:30:00"); // a Sunday
    const cases: [string, string | null][] = [
      ["0 9 * * *", "2027-01-03 09:00"],
      ["*/15 * * * *", "2027-01-03 03:45"],
      ["30 18 * * 1,5", "2027-01-04 18:30"],
      ["0 9 * * 1-5", "2027-01-04 09:00"],
      ["0 0 1 * *", "2027-02-01 00:00"],
      ["0 12 13 * 5", "2027-01-08 12:00"], // day 13 or any Friday
      ["0 0 29 2 *", "2028-02-29 00:00"],
      ["0 0 30 2 *", null],
      ["15 3 * * 0", "2027-01-10 03:15"], // Sunday, 03:15 already past
      ["0 8 * * 7", "2027-01-03 08:00"], // 7 is Sunday too
      ["0 9 * jan,jun mon", "2027-01-04 09:00"],
      ["@daily", "2027-01-04 00:00"],
    ];
    expect(cases.map(([c]) => [c, iso(nextRun(parseCron(c)!, from))])).toEqual(cases);
  });

  it("refuses what is not a schedule", () => {
    for (const bad of ["", "0 9 * *", "60 * * * *", "* 24 * * *", "0 9 32 * *", "0 9 * 13 *", "0 9 * * 8", "a b c d e", "5-1 * * * *", "*/0 * * * *"])
      expect([bad, parseCron(bad)]).toEqual([bad, null]);
  });

  it("is said in words", () => {
    const said = (c: string) => describeCron(parseCron(c)!);
    expect(said("0 9 * * *")).toMatch(/^Every day at 09:00$|^Every day at 9:00/);
    expect(said("*/15 * * * *")).toBe("Every day every 15 minutes");
    expect(said("30 18 * * 1,5")).toMatch(/^Every Monday and Friday at (18:30|6:30)/);
    expect(said("0 9 * * 1-5")).toMatch(/^Monday to Friday at/);
    expect(said("0 0 1 * *")).toMatch(/^On day 1 of the month at/);
    expect(said("0 9 * 1,6 *")).toMatch(/in January and June$/);
    expect(said("1,2,3,4 1,2 * * *")).toBe("A schedule of its own (1,2,3,4 1,2 * * *)");
  });

  // Months and weekdays are the Gregorian calendar's, in Persian words:
  // January and June, not Dey and Khordad; the 1st of March, not Esfand.
  it("is said in Persian with the Gregorian months", async () => {
    await setLang("fa");
    const said = (c: string) => describeCron(parseCron(c)!);
    const cases: [string, string][] = [
      ["0 9 * 1,6 *", "هر روز ساعت ۰۹:۰۰ در ژانویه و ژوئن"],
      ["0 9 1 3 *", "روز ۱ هر ماه ساعت ۰۹:۰۰ در مارس"],
      ["30 18 * * 1,5", "هر دوشنبه و جمعه ساعت ۱۸:۳۰"],
      ["0 9 * * 1-5", "دوشنبه تا جمعه ساعت ۰۹:۰۰"],
      ["0 8 * dec sun", "هر یکشنبه ساعت ۰۸:۰۰ در دسامبر"],
      ["0 7 * 2-4 6", "هر شنبه ساعت ۰۷:۰۰ در فوریه، مارس و آوریل"],
      ["*/15 * * * *", "هر روز هر ۱۵ دقیقه"],
    ];
    try {
      expect(cases.map(([c]) => [c, said(c)])).toEqual(cases);
    } finally {
      await setLang("en");
    }
  });
});
