// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import {
  formatDate, formatDateTime, formatDollars, formatDuration, formatList, formatNumber, monthName, monthYear, weekdayName, formatRelative, formatSize, formatTime, fromJalali, jalaliFieldText,
  parseJalali, persianDigits, readStamp, stampsInText, toJalali,
} from "./format";
import calendar from "../../../tests/jalali/calendar_table.json";

// The manager's calendar library writes and checks this table
// (tests/jalali/calendar_table_test.cpp).

const table = calendar as unknown as { month_starts: [number, number, string][]; texts: [string, string][] };

function utcDay(iso: string) {
  return Date.UTC(Number(iso.slice(0, 4)), Number(iso.slice(5, 7)) - 1, Number(iso.slice(8, 10)));
}

describe("the Jalali calendar", () => {
  it("gives every day of two centuries the library's date", () => {
    const starts = table.month_starts;
    let wrong: string[] = [];
    for (let i = 0; i + 1 < starts.length; i++) {
      const [jy, jm, from] = starts[i];
      const days = (utcDay(starts[i + 1][2]) - utcDay(from)) / 86400000;
      for (let k = 0; k < days; k++) {
        const g = new Date(utcDay(from) + k * 86400000);
        const j = toJalali(g.getUTCFullYear(), g.getUTCMonth() + 1, g.getUTCDate());
        if (j.year !== jy || j.month !== jm || j.day !== k + 1) wrong.push(`${g.toISOString().slice(0, 10)} → ${j.year}/${j.month}/${j.day}`);
      }
    }
    expect(wrong.slice(0, 5)).toEqual([]);
  });

  it("reads every day of the library's table back from its Jalali date, and refuses days that do not exist", () => {
    const starts = table.month_starts;
    const wrong: string[] = [];
    for (let i = 0; i + 1 < starts.length; i++) {
      const [jy, jm, from] = starts[i];
      const days = (utcDay(starts[i + 1][2]) - utcDay(from)) / 86400000;
      for (let k = 0; k < days; k++) {
        const iso = new Date(utcDay(from) + k * 86400000).toISOString().slice(0, 10);
        const g = fromJalali(jy, jm, k + 1);
        if (`${g.year}-${String(g.month).padStart(2, "0")}-${String(g.day).padStart(2, "0")}` !== iso) wrong.push(`${jy}/${jm}/${k + 1} → ${iso}`);
        if (parseJalali(`${jy}/${jm}/${k + 1}`, false) !== iso) wrong.push("parse " + iso);
      }
      // The day after a month's last is no day of it.
      if (parseJalali(`${jy}/${jm}/${days + 1}`, false) !== null) wrong.push(`${jy}/${jm}/${days + 1} accepted`);
    }
    expect(wrong.slice(0, 5)).toEqual([]);
  });

  it("reads a Jalali date and time as typed, and shows a field's value in it", () => {
    const cases: [string, boolean, string | null][] = [
      ["۱۴۰۵/۱۰/۱۱ ۱۵:۳۰", true, "2027-01-01T15:30"],
      ["1405-10-11 9:05", true, "2027-01-01T09:05"],
      ["۱۴۰۵/۱۰/۱۱", false, "2027-01-01"],
      ["۱۴۰۵/۱۰/۱۱", true, null],
      ["1405/13/01", false, null],
      ["1405/10/11 24:00", true, null],
      ["11/10/1405", false, null],
      ["", false, null],
    ];
    for (const [typed, withTime, value] of cases) expect([typed, parseJalali(typed, withTime)]).toEqual([typed, value]);
    expect([jalaliFieldText("2027-01-01T15:30"), jalaliFieldText("2027-01-01"), jalaliFieldText("")]).toEqual(["۱۴۰۵/۱۰/۱۱ ۱۵:۳۰", "۱۴۰۵/۱۰/۱۱", ""]);
  });

  it("writes a date as the library does, with Persian digits", () => {
    for (const [iso, text] of table.texts) expect([iso, formatDate(iso + "T12:00", { lang: "fa" })]).toEqual([iso, text]);
  });
});

describe("reading the manager's stamps", () => {
  const cases: [string | number, number | null][] = [
    ["2026-12-31T11:45:20.879188143+00:00", Date.UTC(2026, 11, 31, 11, 45, 20, 879)],
    ["2026-12-31T11:45:20Z", Date.UTC(2026, 11, 31, 11, 45, 20)],
    ["2026-12-31T15:15:20+0330", Date.UTC(2026, 11, 31, 11, 45, 20)],
    ["2031-05-04T10:00", new Date(2031, 4, 4, 10, 0).getTime()],
    ["2031-05-04", new Date(2031, 4, 4).getTime()],
    [1798717520, Date.UTC(2026, 11, 31, 11, 45, 20)],
    [1798717520879, Date.UTC(2026, 11, 31, 11, 45, 20, 879)],
    ["tomorrow at nine", null],
    ["2026-13-45T99:00", null],
  ];
  it.each(cases)("%s", (input, expected) => {
    const d = readStamp(input);
    expect(d ? d.getTime() : null).toBe(expected);
  });

  it("shows what it cannot read as it came", () => {
    expect(formatDateTime("tomorrow at nine", { lang: "fa" })).toBe("tomorrow at nine");
    expect(formatDateTime(null)).toBe("");
  });
});

describe("texts for a person", () => {
  const at = new Date(2026, 11, 31, 11, 45, 20, 879);
  it("never shows a raw stamp, in any language", () => {
    for (const lang of ["en", "fa", "zh"] as const) {
      const text = formatDateTime("2026-12-31T11:45:20.879188143+00:00", { lang });
      expect(text).not.toMatch(/T\d\d:|\+00:00|879/);
    }
  });
  it("reads Persian with Jalali dates and Persian digits only", () => {
    expect(formatDateTime(at, { lang: "fa" })).toBe("۱۰ دی ۱۴۰۵، ۱۱:۴۵");
    expect(formatTime(at, { lang: "fa", seconds: true })).toBe("۱۱:۴۵:۲۰");
    expect(formatDateTime(at, { lang: "fa" })).not.toMatch(/[0-9]/);
    expect(formatDateTime(at, { lang: "en" })).toBe("31 Dec 2026, 11:45");
  });
  it("writes numbers with each language's digits and separators", () => {
    expect(formatNumber(-1, { lang: "fa" })).toBe("-۱");
    expect(formatNumber(1234567.5, { lang: "fa" })).toBe("۱٬۲۳۴٬۵۶۷٫۵");
    expect(formatNumber(1234567.5, { lang: "en" })).toBe("1,234,567.5");
    expect(persianDigits("v1.2 ٣")).toBe("v۱.۲ ۳");
  });
  it("says how long ago, then falls back to the date", () => {
    const now = at.getTime();
    const cases: [number, string, string][] = [
      [10_000, "just now", "همین حالا"],
      [5 * 60_000, "5 min ago", "۵ دقیقه پیش"],
      [-2 * 3600_000, "in 2 h", "۲ ساعت دیگر"],
      [3 * 86400_000, "3 d ago", "۳ روز پیش"],
    ];
    for (const [back, en, fa] of cases) {
      expect(formatRelative(now - back, now, "en")).toBe(en);
      expect(formatRelative(now - back, now, "fa")).toBe(fa);
    }
    expect(formatRelative(now - 30 * 86400_000, now, "en")).toBe(formatDateTime(now - 30 * 86400_000, { lang: "en" }));
    expect(formatDuration(200_000, "en")).toBe("3 min 20 s");
    expect(formatDuration(7_500_000, "fa")).toBe("۲ ساعت ۵ دقیقه");
  });
});

describe("stamps and sizes in the reader's form", () => {
  it("shows a bare date as a date, and the stamps inside a manager's text formatted", () => {
    expect(formatDateTime("2027-01-05", { lang: "en" })).toBe(formatDate("2027-01-05", { lang: "en" }));
    const runs = stampsInText("Meeting جلسه → 2027-01-01T15:00:00Z, due 2027-01-05; build 2027-13-01 and v2027-01-01x", "fa");
    const shown = runs.map((p) => (typeof p === "string" ? p : "[" + p.text + "]"));
    expect(shown[0]).toBe("Meeting جلسه → ");
    expect(shown[1]).toBe("[" + formatDateTime("2027-01-01T15:00:00Z", { lang: "fa" }) + "]");
    expect(shown[3]).toBe("[۱۵ دی ۱۴۰۵]");
    // No such month, and a stamp inside a word, stay as they are.
    expect(shown[4]).toBe("; build 2027-13-01 and v2027-01-01x");
  });

  it("gives sizes their unit", () => {
    expect([0, 512, 1536, 10 * 1024 * 1024, 3.5 * 1024 ** 3].map((n) => formatSize(n, "en"))).toEqual(["0 B", "512 B", "1.5 KB", "10 MB", "3.5 GB"]);
    expect(formatSize(1536, "fa")).toBe("۱٫۵ کیلوبایت");
  });
});

describe("the Gregorian calendar's names and sums of money", () => {
  it("names months and weekdays of the Gregorian calendar in every language", () => {
    const rows = (["en", "fa"] as const).map((l) => [
      l, [1, 3, 6, 12].map((m) => monthName(m, l)), [0, 1, 6].map((d) => weekdayName(d, l)), weekdayName(5, l, "narrow"), monthYear(2027, 3, l),
    ]);
    expect(rows).toEqual([
      ["en", ["January", "March", "June", "December"], ["Sunday", "Monday", "Saturday"], "F", "March 2027"],
      ["fa", ["ژانویه", "مارس", "ژوئن", "دسامبر"], ["یکشنبه", "دوشنبه", "شنبه"], "ج", "مارس ۲۰۲۷"],
    ]);
    expect(formatList(["a", "b", "c"], "fa")).toBe("a، b و c");
    expect(formatList(["a"], "fa")).toBe("a");
  });

  it("writes dollars with the page's digits and decimal separator", () => {
    const cases: [number, string, string][] = [
      [0.0001, "$0.0001", "$۰٫۰۰۰۱"],
      [0.0042, "$0.0042", "$۰٫۰۰۴۲"],
      [0.5, "$0.50", "$۰٫۵۰"],
      [1234.5, "$1,234.50", "$۱٬۲۳۴٫۵۰"],
    ];
    expect(cases.map(([n]) => [n, formatDollars(n, "en"), formatDollars(n, "fa")])).toEqual(cases);
  });
});
