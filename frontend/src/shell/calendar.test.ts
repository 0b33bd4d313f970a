// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { addMonths, inSystem, isoOf, monthGrid, monthLength, readDay } from "./calendar";

const day = (iso: string) => readDay(iso)!;
const days = (rows: ({ year: number; month: number; day: number } | null)[][]) => rows.map((r) => r.map((c) => (c ? isoOf(c) : null)));

describe("the picker's month grid", () => {
  it("lays out a Gregorian month from Sunday", () => {
    // January 2027 begins on a Friday.
    const rows = days(monthGrid(day("2027-01-15"), "gregorian"));
    expect(rows[0]).toEqual([null, null, null, null, null, "2027-01-01", "2027-01-02"]);
    expect(rows.at(-1)).toEqual(["2027-01-31", null, null, null, null, null, null]);
    expect(rows.flat().filter(Boolean).length).toBe(31);
  });

  it("lays out a Jalali month from Saturday", () => {
    // Dey 1405 begins on 2026-12-22, a Tuesday: three days of the week before it.
    const rows = days(monthGrid(day("2027-01-01"), "jalali"));
    expect(rows[0]).toEqual([null, null, null, "2026-12-22", "2026-12-23", "2026-12-24", "2026-12-25"]);
    expect(rows.flat().filter(Boolean).length).toBe(30);
    expect(inSystem(day("2027-01-01"), "jalali")).toEqual({ year: 1405, month: 10, day: 11 });
  });

  it.each([
    // Esfand has 30 days in a leap year only; February 29 likewise.
    [1403, 12, "jalali", 30], [1404, 12, "jalali", 29], [1405, 1, "jalali", 31], [1405, 7, "jalali", 30],
    [2024, 2, "gregorian", 29], [2027, 2, "gregorian", 28], [2027, 12, "gregorian", 31],
  ] as const)("%i-%i (%s) has %i days", (y, m, sys, n) => expect(monthLength(y, m, sys)).toBe(n));

  it.each([
    ["a month on", "2027-01-15", 1, "gregorian", "2027-02-15"],
    ["the 31st into a shorter month", "2027-01-31", 1, "gregorian", "2027-02-28"],
    ["over the year's end backwards", "2027-01-15", -1, "gregorian", "2026-12-15"],
    // 31 Shahrivar 1405 (2026-09-22) one month on: Mehr has 30 days.
    ["a Jalali month into a shorter one", "2026-09-22", 1, "jalali", "2026-10-22"],
    // 11 Dey 1405 to 11 Bahman 1405.
    ["a Jalali month on", "2027-01-01", 1, "jalali", "2027-01-31"],
    // 29 Esfand 1405, the year's last day, to 29 Farvardin 1406.
    ["over the Jalali year's end", "2027-03-20", 1, "jalali", "2027-04-18"],
  ] as const)("%s", (_, from, n, sys, want) => expect(isoOf(addMonths(day(from), n, sys))).toBe(want));

  it("reads days and refuses what is none", () => {
    expect(readDay("2027-01-01T15:30")).toEqual({ year: 2027, month: 1, day: 1 });
    expect(readDay("2027-02-30")).toBeNull();
    expect(readDay("")).toBeNull();
  });
});
