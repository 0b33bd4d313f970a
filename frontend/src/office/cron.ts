// A five-field cron schedule (minute, hour, day of the month, month, day of
// the week) read as the manager's scheduler reads it: numbers, "*", ranges
// "a-b", steps "*/n" and "a-b/n", lists, month and day names, 7 for Sunday;
// when both the day of the month and of the week are restricted, either
// one matching is enough. Said in words and with its next time.
import { t } from "../i18n";
import { formatList, formatNumber, formatTime, monthName, weekdayName } from "../i18n/format";

export interface Cron {
  minutes: Set<number>;
  hours: Set<number>;
  days: Set<number>;
  months: Set<number>;
  weekdays: Set<number>;
  anyDay: boolean;
  anyWeekday: boolean;
  fields: string[];
}

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];
const DAYS = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"];
const MACROS: Record<string, string> = {
  "@yearly": "0 0 1 1 *", "@annually": "0 0 1 1 *", "@monthly": "0 0 1 * *", "@weekly": "0 0 * * 0",
  "@daily": "0 0 * * *", "@midnight": "0 0 * * *", "@hourly": "0 * * * *",
};

function field(text: string, lo: number, hi: number, names: string[] = [], base = 0): Set<number> | null {
  const out = new Set<number>();
  const value = (v: string) => {
    const at = names.indexOf(v.toLowerCase());
    if (at >= 0) return at + base;
    return /^\d+$/.test(v) ? Number(v) : NaN;
  };
  for (const part of text.split(",")) {
    const m = /^(\*|[a-z0-9]+(?:-[a-z0-9]+)?)(?:\/(\d+))?$/i.exec(part);
    if (!m) return null;
    let from = lo;
    let to = hi;
    if (m[1] !== "*") {
      const [a, b] = m[1].split("-");
      from = value(a);
      to = b === undefined ? (m[2] ? hi : from) : value(b);
    }
    const step = m[2] ? Number(m[2]) : 1;
    if (!Number.isFinite(from) || !Number.isFinite(to) || from < lo || to > hi || from > to || step < 1) return null;
    for (let v = from; v <= to; v += step) out.add(v);
  }
  return out;
}

export function parseCron(text: string): Cron | null {
  const source = MACROS[text.trim().toLowerCase()] ?? text.trim();
  const f = source.split(/\s+/);
  if (f.length !== 5) return null;
  const minutes = field(f[0], 0, 59);
  const hours = field(f[1], 0, 23);
  const days = field(f[2], 1, 31);
  const months = field(f[3], 1, 12, MONTHS, 1);
  const weekdays = field(f[4], 0, 7, DAYS);
  if (!minutes || !hours || !days || !months || !weekdays) return null;
  if (weekdays.delete(7)) weekdays.add(0);
  return { minutes, hours, days, months, weekdays, anyDay: f[2] === "*", anyWeekday: f[4] === "*", fields: f };
}

function dayMatches(c: Cron, d: Date): boolean {
  const dom = c.days.has(d.getDate());
  const dow = c.weekdays.has(d.getDay());
  if (c.anyDay && c.anyWeekday) return true;
  if (c.anyDay) return dow;
  if (c.anyWeekday) return dom;
  return dom || dow;
}

// The first time after `from` (to the minute) the schedule names, within
// the next eight years; null when it names none (the 30th of February).
export function nextRun(c: Cron, from = new Date()): Date | null {
  const d = new Date(from.getTime());
  d.setSeconds(0, 0);
  d.setMinutes(d.getMinutes() + 1);
  const limit = from.getTime() + 8 * 366 * 86400000;
  while (d.getTime() < limit) {
    if (!c.months.has(d.getMonth() + 1)) {
      d.setMonth(d.getMonth() + 1, 1);
      d.setHours(0, 0);
      continue;
    }
    if (!dayMatches(c, d)) {
      d.setDate(d.getDate() + 1);
      d.setHours(0, 0);
      continue;
    }
    if (!c.hours.has(d.getHours())) {
      d.setHours(d.getHours() + 1, 0);
      continue;
    }
    if (!c.minutes.has(d.getMinutes())) {
      d.setMinutes(d.getMinutes() + 1);
      continue;
    }
    return d;
  }
  return null;
}

const sorted = (s: Set<number>) => [...s].sort((a, b) => a - b);

const list = (words: string[]) => formatList(words);

function clock(h: number, m: number): string {
  return formatTime(new Date(2023, 0, 1, h, m));
}

const isAll = (s: Set<number>, lo: number, hi: number) => s.size === hi - lo + 1;
const stepOf = (text: string) => /^\*\/(\d+)$/.exec(text)?.[1];

// The schedule in words ("Every day at 09:00", "Mondays and Fridays at
// 18:30", "Every 15 minutes"); the fields as written when no plain
// sentence says them.
export function describeCron(c: Cron): string {
  const [fm, fh] = c.fields;
  let when: string;
  const mins = sorted(c.minutes);
  const hours = sorted(c.hours);
  if (stepOf(fm) && fh === "*") when = t("office.cron.every_minutes", { n: formatNumber(Number(stepOf(fm))) });
  else if (fm === "*" && fh === "*") when = t("office.cron.every_minute");
  else if (mins.length === 1 && fh === "*") when = t("office.cron.every_hour_at", { minute: formatNumber(mins[0]) });
  else if (mins.length === 1 && stepOf(fh)) when = t("office.cron.every_hours", { n: formatNumber(Number(stepOf(fh))), minute: formatNumber(mins[0]) });
  else if (mins.length * hours.length <= 6) when = t("office.cron.at", { times: list(hours.flatMap((h) => mins.map((m) => clock(h, m)))) });
  else return t("office.cron.custom", { fields: c.fields.join(" ") });

  let days: string;
  const weekdays = sorted(c.weekdays);
  const allMonths = isAll(c.months, 1, 12);
  if (c.anyDay && c.anyWeekday) days = t("office.cron.every_day");
  else if (c.anyDay && weekdays.join() === "1,2,3,4,5") days = t("office.cron.weekdays");
  else if (c.anyDay) days = t("office.cron.on_weekdays", { days: list(weekdays.map((d) => weekdayName(d))) });
  else if (c.anyWeekday) days = t("office.cron.on_days", { days: list(sorted(c.days).map((d) => formatNumber(d))) });
  else return t("office.cron.custom", { fields: c.fields.join(" ") });
  const months = allMonths ? "" : t("office.cron.in_months", { months: list(sorted(c.months).map((m) => monthName(m))) });
  return t("office.cron.sentence", { days, when, months }).replace(/\s+/g, " ").trim();
}
