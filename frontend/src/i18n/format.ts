// Every date, time, duration and number the interface shows goes through
// here. Persian reads the Jalali calendar with Persian digits (the same
// day arithmetic as the manager's calendar library); English and Chinese
// read their locale's short forms. A stamp that cannot be read is shown as
// it came, never reformatted into something it does not say.
import { lang, type Lang } from "./index";

// ---- the Jalali calendar ----

const CUMULATIVE = [0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334];

export interface Ymd {
  year: number;
  month: number;
  day: number;
}

// Gregorian (year, month 1..12, day) to Jalali, by the 33-year cycle.
export function toJalali(gy: number, gm: number, gd: number): Ymd {
  const gy2 = gm > 2 ? gy + 1 : gy;
  let days =
    355666 + 365 * gy + Math.trunc((gy2 + 3) / 4) - Math.trunc((gy2 + 99) / 100) + Math.trunc((gy2 + 399) / 400) +
    gd + CUMULATIVE[gm - 1];
  let jy = -1595 + 33 * Math.trunc(days / 12053);
  days %= 12053;
  jy += 4 * Math.trunc(days / 1461);
  days %= 1461;
  if (days > 365) {
    jy += Math.trunc((days - 1) / 365);
    days = (days - 1) % 365;
  }
  const month = days < 186 ? 1 + Math.trunc(days / 31) : 7 + Math.trunc((days - 186) / 30);
  const day = days < 186 ? 1 + (days % 31) : 1 + ((days - 186) % 30);
  return { year: jy, month, day };
}

// Jalali (year, month 1..12, day) to Gregorian, the inverse of toJalali.
export function fromJalali(jy: number, jm: number, jd: number): Ymd {
  const y = jy + 1595;
  let days = -355668 + 365 * y + Math.trunc(y / 33) * 8 + Math.trunc(((y % 33) + 3) / 4) + jd + (jm < 7 ? (jm - 1) * 31 : (jm - 7) * 30 + 186);
  let gy = 400 * Math.trunc(days / 146097);
  days %= 146097;
  if (days > 36524) {
    days--;
    gy += 100 * Math.trunc(days / 36524);
    days %= 36524;
    if (days >= 365) days++;
  }
  gy += 4 * Math.trunc(days / 1461);
  days %= 1461;
  if (days > 365) {
    gy += Math.trunc((days - 1) / 365);
    days = (days - 1) % 365;
  }
  let gd = days + 1;
  const lengths = [31, (gy % 4 === 0 && gy % 100 !== 0) || gy % 400 === 0 ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  let gm = 0;
  while (gm < 12 && gd > lengths[gm]) gd -= lengths[gm++];
  return { year: gy, month: gm + 1, day: gd };
}

// A Jalali date (and time) as a person types it, in Persian or Latin
// digits: "۱۴۰۵/۱۰/۱۱", "1405-10-11 15:30". The value of the matching
// date field ("2027-01-01", "2027-01-01T15:30"), or null when it is no
// such day (month 13, the 31st of Mehr, the 30th of Esfand in a common
// year) or no such time.
export function parseJalali(text: string, withTime: boolean): string | null {
  const latin = text.trim().replace(/[\u06F0-\u06F9]/g, (c) => String(c.charCodeAt(0) - 0x06f0))
    .replace(/[\u0660-\u0669]/g, (c) => String(c.charCodeAt(0) - 0x0660));
  const m = /^(\d{4})[/.-](\d{1,2})[/.-](\d{1,2})(?:[\s,،T]+(\d{1,2}):(\d{2}))?$/.exec(latin);
  if (!m || (withTime && m[4] === undefined)) return null;
  const [jy, jm, jd] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (jm < 1 || jm > 12 || jd < 1 || jd > 31) return null;
  const g = fromJalali(jy, jm, jd);
  const back = toJalali(g.year, g.month, g.day);
  if (back.year !== jy || back.month !== jm || back.day !== jd) return null;
  const date = `${g.year}-${two(g.month)}-${two(g.day)}`;
  if (!withTime) return date;
  const [h, mi] = [Number(m[4]), Number(m[5])];
  if (h > 23 || mi > 59) return null;
  return `${date}T${two(h)}:${two(mi)}`;
}

// A date field's value ("2027-01-01", "2027-01-01T15:30") as the Persian
// field shows it: "۱۴۰۵/۱۰/۱۱ ۱۵:۳۰".
export function jalaliFieldText(value: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?/.exec(value || "");
  if (!m) return "";
  const j = toJalali(Number(m[1]), Number(m[2]), Number(m[3]));
  return persianDigits(`${j.year}/${two(j.month)}/${two(j.day)}` + (m[4] !== undefined ? ` ${m[4]}:${m[5]}` : ""));
}

export const JALALI_MONTHS = [
  "فروردین", "اردیبهشت", "خرداد", "تیر", "مرداد", "شهریور",
  "مهر", "آبان", "آذر", "دی", "بهمن", "اسفند",
];

// ---- digits ----

const PERSIAN_DIGITS = "۰۱۲۳۴۵۶۷۸۹";

export function persianDigits(text: string): string {
  return text.replace(/[0-9\u0660-\u0669]/g, (c) => {
    const code = c.charCodeAt(0);
    return PERSIAN_DIGITS[code >= 0x0660 ? code - 0x0660 : code - 48];
  });
}

// The page's digits for a text of ours that holds numbers.
export function digits(text: string, l: Lang = lang.value): string {
  return l === "fa" ? persianDigits(text) : text;
}

// A fragment set into a sentence (a date, a number, a Latin name), isolated
// so that it keeps its own order in a line of the other direction.
export function isolate(text: string): string {
  return "\u2068" + text + "\u2069";
}

// ---- reading stamps ----

// A stamp as the manager writes it: RFC 3339 with up to nine fractional
// digits and a zone, a local "YYYY-MM-DDTHH:MM[:SS]" (a date-time field's
// value), a bare date, Unix seconds or milliseconds. Null when it is none
// of these.
export function readStamp(value: string | number | Date | null | undefined): Date | null {
  if (value == null || value === "") return null;
  if (value instanceof Date) return isNaN(value.getTime()) ? null : value;
  if (typeof value === "number") {
    if (!isFinite(value)) return null;
    // Seconds up to the year 5138; milliseconds beyond.
    return new Date(Math.abs(value) < 1e11 ? value * 1000 : value);
  }
  const text = value.trim();
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|[+-]\d{2}:?\d{2})?$/i.exec(text);
  if (!m) return null;
  const [, y, mo, d, h, mi, s, frac, zone] = m;
  // The fields themselves, not what Date would roll them over into.
  if (+mo < 1 || +mo > 12 || +d < 1 || +d > 31 || +(h || 0) > 23 || +(mi || 0) > 59 || +(s || 0) > 60) return null;
  const ms = frac ? Number((frac + "00").slice(0, 3)) : 0;
  let date: Date;
  if (zone) {
    const z = zone.toUpperCase() === "Z" ? "Z" : zone.length === 5 ? zone.slice(0, 3) + ":" + zone.slice(3) : zone;
    date = new Date(`${y}-${mo}-${d}T${h || "00"}:${mi || "00"}:${s || "00"}.${String(ms).padStart(3, "0")}${z}`);
  } else {
    date = new Date(Number(y), Number(mo) - 1, Number(d), Number(h || 0), Number(mi || 0), Number(s || 0), ms);
  }
  return isNaN(date.getTime()) ? null : date;
}

// ---- formatting ----

const LOCALES: Record<Lang, string> = { en: "en-GB", fa: "fa-IR", zh: "zh-CN" };
const cache = new Map<string, Intl.DateTimeFormat>();
function intl(l: Lang, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = l + JSON.stringify(options);
  let f = cache.get(key);
  if (!f) cache.set(key, (f = new Intl.DateTimeFormat(LOCALES[l], { ...options, calendar: "gregory", numberingSystem: "latn" })));
  return f;
}

function two(n: number) {
  return String(n).padStart(2, "0");
}

function jalaliDate(d: Date): string {
  const j = toJalali(d.getFullYear(), d.getMonth() + 1, d.getDate());
  return persianDigits(`${j.day} ${JALALI_MONTHS[j.month - 1]} ${j.year}`);
}

function clock(d: Date, seconds: boolean): string {
  return `${two(d.getHours())}:${two(d.getMinutes())}${seconds ? ":" + two(d.getSeconds()) : ""}`;
}

export interface StampOptions {
  seconds?: boolean;
  lang?: Lang;
}

export function formatDate(value: string | number | Date | null | undefined, o: StampOptions = {}): string {
  const l = o.lang ?? lang.value;
  const d = readStamp(value);
  if (!d) return value == null ? "" : String(value);
  if (l === "fa") return jalaliDate(d);
  return intl(l, { year: "numeric", month: "short", day: "numeric" }).format(d);
}

export function formatTime(value: string | number | Date | null | undefined, o: StampOptions = {}): string {
  const l = o.lang ?? lang.value;
  const d = readStamp(value);
  if (!d) return value == null ? "" : String(value);
  return digits(clock(d, !!o.seconds), l);
}

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;

// The stamps inside a text the manager wrote ("due 2027-01-05", "→
// 2027-01-01T15:00:00Z"): the text cut into its plain runs and its
// stamps, each stamp formatted for the reader (a bare date as a date).
const STAMP_IN_TEXT = /\b\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?)?(?![\w:-])/g;
export type TextRun = string | { at: Date; text: string; raw: string };
export function stampsInText(text: string, l: Lang = lang.value): TextRun[] {
  const out: TextRun[] = [];
  let last = 0;
  for (const m of text.matchAll(STAMP_IN_TEXT)) {
    const at = readStamp(m[0]);
    if (!at) continue;
    if (m.index! > last) out.push(text.slice(last, m.index));
    out.push({ at, raw: m[0], text: formatDateTime(m[0], { lang: l }) });
    last = m.index! + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

export function formatDateTime(value: string | number | Date | null | undefined, o: StampOptions = {}): string {
  const l = o.lang ?? lang.value;
  const d = readStamp(value);
  if (!d) return value == null ? "" : String(value);
  // A day without a time of day is shown as that day.
  if (typeof value === "string" && DATE_ONLY.test(value.trim())) return formatDate(d, { lang: l });
  const sep = l === "fa" ? "، " : l === "zh" ? " " : ", ";
  return formatDate(d, { lang: l }) + sep + formatTime(d, { ...o, lang: l });
}

// ---- the Gregorian calendar's names ----

// Persian names of the Gregorian months and of the week's days, Sunday
// first: a cron's months and a Gregorian date are never read in the
// Jalali calendar's names.
const FA_GREGORIAN_MONTHS = [
  "ژانویه", "فوریه", "مارس", "آوریل", "مه", "ژوئن", "ژوئیه", "اوت", "سپتامبر", "اکتبر", "نوامبر", "دسامبر",
];
export const FA_WEEKDAYS = ["یکشنبه", "دوشنبه", "سه‌شنبه", "چهارشنبه", "پنجشنبه", "جمعه", "شنبه"];
export const FA_WEEKDAYS_NARROW = ["ی", "د", "س", "چ", "پ", "ج", "ش"];

function utcFormat(l: Lang, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return intl(l, { ...options, timeZone: "UTC" });
}

// A Gregorian month (1..12) by its name: "March", "مارس".
export function monthName(month: number, l: Lang = lang.value): string {
  if (l === "fa") return FA_GREGORIAN_MONTHS[month - 1] ?? "";
  return utcFormat(l, { month: "long" }).format(Date.UTC(2023, month - 1, 1));
}

// A day of the week (0 Sunday .. 6 Saturday) by its name, in full or in
// one letter.
export function weekdayName(day: number, l: Lang = lang.value, style: "long" | "narrow" = "long"): string {
  if (l === "fa") return (style === "long" ? FA_WEEKDAYS : FA_WEEKDAYS_NARROW)[day] ?? "";
  // 2023-01-01 was a Sunday.
  return utcFormat(l, { weekday: style }).format(Date.UTC(2023, 0, 1 + day));
}

// A Gregorian month of a year, as a calendar's title: "March 2027".
export function monthYear(year: number, month: number, l: Lang = lang.value): string {
  if (l === "fa") return FA_GREGORIAN_MONTHS[month - 1] + " " + persianDigits(String(year));
  return utcFormat(l, { month: "long", year: "numeric" }).format(Date.UTC(year, month - 1, 1));
}

// Words joined as a list: "Monday and Friday", "دوشنبه، چهارشنبه و جمعه"
// (Persian's own way, not the engines' varying ones).
const lists = new Map<Lang, Intl.ListFormat | null>();
export function formatList(words: string[], l: Lang = lang.value): string {
  if (l === "fa") return words.length < 2 ? words.join("") : words.slice(0, -1).join("، ") + " و " + words[words.length - 1];
  if (!lists.has(l)) {
    let f: Intl.ListFormat | null = null;
    try {
      f = new Intl.ListFormat(LOCALES[l], { style: "long", type: "conjunction" });
    } catch {
      // An engine without lists joins them with commas.
    }
    lists.set(l, f);
  }
  const f = lists.get(l);
  if (f) return f.format(words);
  return words.join(", ");
}

// ---- numbers ----

const numbers = new Map<string, Intl.NumberFormat>();
export function formatNumber(n: number, o: { lang?: Lang; maximumFractionDigits?: number; minimumFractionDigits?: number } = {}): string {
  const l = o.lang ?? lang.value;
  const key = l + (o.maximumFractionDigits ?? "") + "/" + (o.minimumFractionDigits ?? "");
  let f = numbers.get(key);
  if (!f) {
    const most = Math.max(o.maximumFractionDigits ?? 2, o.minimumFractionDigits ?? 0);
    f = new Intl.NumberFormat("en-US", { maximumFractionDigits: most, minimumFractionDigits: o.minimumFractionDigits ?? 0 });
    numbers.set(key, f);
  }
  const text = f.format(n);
  if (l !== "fa") return text;
  // Persian separators: U+066C between thousands, U+066B before fractions.
  return persianDigits(text.replace(/,/g, "\u066C").replace(/\./g, "\u066B"));
}

// A sum of money in US dollars, to the cent, or to a hundredth of a cent
// below one: "$0.0042", "$۰٫۰۰۴۲".
export function formatDollars(amount: number, l: Lang = lang.value): string {
  const places = Math.abs(amount) < 0.01 ? 4 : 2;
  return "$" + formatNumber(amount, { lang: l, minimumFractionDigits: places, maximumFractionDigits: places });
}

// A size in bytes with its unit: "512 B", "1.5 KB", "12 MB".
const SIZE_UNITS: Record<Lang, string[]> = {
  en: ["B", "KB", "MB", "GB", "TB"],
  fa: ["بایت", "کیلوبایت", "مگابایت", "گیگابایت", "ترابایت"],
  zh: ["B", "KB", "MB", "GB", "TB"],
};
export function formatSize(bytes: number, l: Lang = lang.value): string {
  let n = Math.max(0, Number(bytes) || 0);
  let unit = 0;
  while (n >= 1024 && unit < SIZE_UNITS[l].length - 1) {
    n /= 1024;
    unit++;
  }
  return formatNumber(n, { lang: l, maximumFractionDigits: unit && n < 10 ? 1 : 0 }) + " " + SIZE_UNITS[l][unit];
}

// "5 s", "3 min 20 s", "2 h 5 min" in the page's words.
export function formatDuration(ms: number, l: Lang = lang.value): string {
  const total = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60;
  const u = UNITS[l];
  const parts = h ? [`${h} ${u.h}`, m ? `${m} ${u.m}` : ""] : m ? [`${m} ${u.m}`, s ? `${s} ${u.s}` : ""] : [`${s} ${u.s}`];
  return digits(parts.filter(Boolean).join(" "), l);
}

const UNITS: Record<Lang, { s: string; m: string; h: string; d: string }> = {
  en: { s: "s", m: "min", h: "h", d: "d" },
  fa: { s: "ثانیه", m: "دقیقه", h: "ساعت", d: "روز" },
  zh: { s: "秒", m: "分钟", h: "小时", d: "天" },
};
const AGO: Record<Lang, { now: string; ago: (x: string) => string; in: (x: string) => string }> = {
  en: { now: "just now", ago: (x) => `${x} ago`, in: (x) => `in ${x}` },
  fa: { now: "همین حالا", ago: (x) => `${x} پیش`, in: (x) => `${x} دیگر` },
  zh: { now: "刚刚", ago: (x) => `${x}前`, in: (x) => `${x}后` },
};

// "3 min ago" up to a week either way, then the date and time.
export function formatRelative(value: string | number | Date | null | undefined, now = Date.now(), l: Lang = lang.value): string {
  const d = readStamp(value);
  if (!d) return value == null ? "" : String(value);
  const diff = now - d.getTime();
  const abs = Math.abs(diff) / 1000;
  if (abs < 45) return AGO[l].now;
  if (abs > 7 * 86400) return formatDateTime(d, { lang: l });
  const u = UNITS[l];
  const amount =
    abs < 3600 ? `${Math.round(abs / 60)} ${u.m}` : abs < 86400 ? `${Math.round(abs / 3600)} ${u.h}` : `${Math.round(abs / 86400)} ${u.d}`;
  return digits(diff >= 0 ? AGO[l].ago(amount) : AGO[l].in(amount), l);
}
