// The month grid of the date picker: days counted as Gregorian dates (what
// a date field holds), months and weeks laid out in the reader's calendar,
// the Jalali one in Persian (weeks from Saturday) and the Gregorian one
// otherwise (weeks from Sunday).
import { fromJalali, toJalali, type Ymd } from "../i18n/format";

export type CalendarSystem = "jalali" | "gregorian";

const two = (n: number) => String(n).padStart(2, "0");

export const isoOf = (d: Ymd) => `${d.year}-${two(d.month)}-${two(d.day)}`;

// "2027-01-01" (a time after it is left aside) as a day; null when it is
// no such day.
export function readDay(value: string): Ymd | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(value || "");
  if (!m) return null;
  const d = { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) };
  const back = addDays(d, 0);
  return back.year === d.year && back.month === d.month && back.day === d.day ? d : null;
}

export function addDays(d: Ymd, n: number): Ymd {
  const at = new Date(Date.UTC(d.year, d.month - 1, d.day + n));
  return { year: at.getUTCFullYear(), month: at.getUTCMonth() + 1, day: at.getUTCDate() };
}

// 0 for Sunday .. 6 for Saturday.
export const weekday = (d: Ymd) => new Date(Date.UTC(d.year, d.month - 1, d.day)).getUTCDay();

// The day in the reader's calendar, and back.
export function inSystem(d: Ymd, sys: CalendarSystem): Ymd {
  return sys === "jalali" ? toJalali(d.year, d.month, d.day) : d;
}
function fromSystem(d: Ymd, sys: CalendarSystem): Ymd {
  return sys === "jalali" ? fromJalali(d.year, d.month, d.day) : d;
}

export function monthLength(year: number, month: number, sys: CalendarSystem): number {
  if (sys === "gregorian") return new Date(Date.UTC(year, month, 0)).getUTCDate();
  if (month <= 6) return 31;
  if (month <= 11) return 30;
  // The 30th of Esfand is there in a leap year only.
  const g = fromJalali(year, 12, 30);
  const last = toJalali(g.year, g.month, g.day);
  return last.month === 12 && last.day === 30 ? 30 : 29;
}

// The same day of the month `n` months on, in the reader's calendar (the
// month's last day where it is shorter).
export function addMonths(d: Ymd, n: number, sys: CalendarSystem): Ymd {
  const s = inSystem(d, sys);
  const index = s.year * 12 + (s.month - 1) + n;
  const year = Math.floor(index / 12);
  const month = (index % 12) + 1;
  return fromSystem({ year, month, day: Math.min(s.day, monthLength(year, month, sys)) }, sys);
}

export const weekStart = (sys: CalendarSystem) => (sys === "jalali" ? 6 : 0);

// The weeks of the month holding `d`: rows of seven cells, each a day of
// that month or null before its first and after its last.
export function monthGrid(d: Ymd, sys: CalendarSystem): (Ymd | null)[][] {
  const s = inSystem(d, sys);
  const first = fromSystem({ year: s.year, month: s.month, day: 1 }, sys);
  const lead = (weekday(first) - weekStart(sys) + 7) % 7;
  const cells: (Ymd | null)[] = Array(lead).fill(null);
  const length = monthLength(s.year, s.month, sys);
  for (let i = 0; i < length; i++) cells.push(addDays(first, i));
  while (cells.length % 7) cells.push(null);
  const rows: (Ymd | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) rows.push(cells.slice(i, i + 7));
  return rows;
}
