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

// A translation given as a loader is fetched when its language is first
// chosen (and before the page is first drawn in it, see loadLang), so that
// the first page carries only the tables of its own language.
export type TableLoader = () => Promise<Table>;
const waiting: Record<Lang, TableLoader[]> = { en: [], fa: [], zh: [] };
const loading: Partial<Record<Lang, Promise<void>>> = {};

export function registerStrings(t: { en: Table; fa: Table | TableLoader; zh: Table | TableLoader }) {
  if (import.meta.env.DEV)
    for (const key of Object.keys(t.en))
      if (key in tables.en && tables.en[key] !== t.en[key]) console.warn(`string "${key}" registered twice`);
  for (const l of LANGS) {
    const given = t[l];
    if (typeof given === "function") {
      waiting[l].push(given);
    } else {
      Object.assign(tables[l], given);
    }
  }
  revision.value++;
  if (waiting[lang.value].length) void loadLang(lang.value);
}

// Every table of the language that is still to be fetched; settles when
// they are in (a table that fails to load leaves English in its place),
// those of the groups that registered while earlier ones were on their way
// included: the page is first drawn once all of them are in.
export function loadLang(l: Lang): Promise<void> {
  if (!waiting[l].length) return loading[l] ?? Promise.resolve();
  const loaders = waiting[l].splice(0);
  const done: Promise<void> = Promise.all([
    loading[l],
    ...loaders.map((load) =>
      load().then(
        (table) => void Object.assign(tables[l], table),
        () => {
          // Asked for again at the next choice of the language.
          waiting[l].push(load);
        },
      ),
    ),
  ]).then(() => {
    revision.value++;
    if (loading[l] === done) delete loading[l];
  });
  loading[l] = done;
  return done;
}

// The language chosen last; the page turns to it once its tables are in, so
// that its direction and its words change together.
let wanted: Lang = lang.value;

export function setLang(l: Lang): Promise<void> {
  wanted = l;
  try {
    localStorage.setItem(KEY, l);
  } catch {
    // Kept for this visit.
  }
  const turn = () => {
    if (wanted === l) lang.value = l;
  };
  if (!waiting[l].length && !loading[l]) {
    turn();
    return Promise.resolve();
  }
  return loadLang(l).then(turn);
}

export function isRtl(l: Lang = lang.value) {
  return l === "fa";
}

// The text for `key` in the chosen language with {name} places filled in.
// With a {count} of 1 the key's "_one" form is taken where there is one
// ("1 tool", not "1 tools").
export function t(key: string, vars?: Record<string, string | number>): string {
  void revision.value;
  const own = tables[lang.value];
  // A language's own text wins over the English one-form.
  const one = vars?.count === 1 || vars?.count === "1" ? own[key + "_one"] ?? (own[key] === undefined ? tables.en[key + "_one"] : undefined) : undefined;
  const text = one ?? own[key] ?? tables.en[key] ?? key;
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in vars ? place(vars[name]) : whole));
}

// A number set into a sentence (a count, a step, a size) in the page's
// digits; any other value as it is.
const LOCAL_DIGITS: Partial<Record<Lang, string>> = { fa: "۰۱۲۳۴۵۶۷۸۹" };
function place(value: string | number): string {
  const text = String(value);
  const own = LOCAL_DIGITS[lang.value];
  if (!own || !(typeof value === "number" || /^-?\d+(\.\d+)?$/.test(text))) return text;
  return text.replace(/[0-9]/g, (c) => own[c.charCodeAt(0) - 48]).replace(".", "\u066B");
}

// A key's English text, whatever the page's language (null when it has
// none): the manager's own sentences are matched against it.
export function englishOf(key: string): string | null {
  void revision.value;
  return tables.en[key] ?? null;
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
