// The interface's strings in English, Persian and Simplified Chinese. Each
// group of screens registers its own tables (strings.en.ts and its two
// translations beside its screens); lookups fall back to English, then to
// the key. Persian turns the page right to left.
import { signal, effect } from "@preact/signals";

export type Lang = "en" | "fa" | "zh";
export const LANGS: Lang[] = ["en", "fa", "zh"];
export type Table = Record<string, string>;

const KEY = "pelunox.lang";
const tables: Record<Lang, Table> = { en: {}, fa: {}, zh: {} };

// The language chosen on this browser before, if any.
export function savedLang(): Lang | null {
  try {
    const saved = localStorage.getItem(KEY);
    if (saved && (LANGS as string[]).includes(saved)) return saved as Lang;
  } catch {
    // No storage: nothing chosen.
  }
  return null;
}

function initial(): Lang {
  return savedLang() ?? "en";
}

export const lang = signal<Lang>(initial());
// Grows with each registration, so that views drawn before a table arrived
// draw again.
const revision = signal(0);

export function registerStrings(t: { en: Table; fa: Table; zh: Table }) {
  for (const l of LANGS) {
    for (const key of Object.keys(t[l])) {
      if (import.meta.env.DEV && l === "en" && key in tables.en && tables.en[key] !== t.en[key])
        console.warn(`string "${key}" registered twice`);
    }
    Object.assign(tables[l], t[l]);
  }
  revision.value++;
}

export function setLang(l: Lang) {
  lang.value = l;
  try {
    localStorage.setItem(KEY, l);
  } catch {
    // Kept for this visit.
  }
}

export function isRtl(l: Lang = lang.value) {
  return l === "fa";
}

// The text for `key` in the chosen language with {name} places filled in.
export function t(key: string, vars?: Record<string, string | number>): string {
  void revision.value;
  const text = tables[lang.value][key] ?? tables.en[key] ?? key;
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in vars ? String(vars[name]) : whole));
}

// A key that may have no entry (a plugin's label_key): the text, or null.
export function lookup(key: string): string | null {
  void revision.value;
  return tables[lang.value][key] ?? tables.en[key] ?? null;
}

// A text given in several languages by the server ({"en": …, "fa": …}).
export function pick(texts: Partial<Record<string, string>> | null | undefined, fallback = ""): string {
  if (!texts) return fallback;
  return texts[lang.value] || texts.en || Object.values(texts).find(Boolean) || fallback;
}

effect(() => {
  // Outside a page (plain-logic tests) there is no document to turn.
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  root.lang = lang.value;
  root.dir = isRtl(lang.value) ? "rtl" : "ltr";
});
