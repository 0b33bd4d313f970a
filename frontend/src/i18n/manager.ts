// The manager writes its errors and a few states for the page in English
// (a folder it cannot read, the add-on store out of reach, how the model's
// commands are confined). The page shows each sentence it knows in its own
// language, its parts ({why}: the reason, itself a sentence of the
// manager's; {noun}, {short}: what was not reached) translated too; a
// sentence it does not know is shown as written.
import { englishOf, lang, t } from "./index";

// The sentences, by their keys; the English table holds each as the
// manager writes it.
const SENTENCES = [
  "cannot_read_folder", "cannot_read_file", "cannot_stat_file", "cannot_save_file", "cannot_create_file", "cannot_rename",
  "store_unreachable", "download_failed",
  "net.tls", "net.refused", "net.reset", "net.closed", "net.unreachable", "net.resolve", "net.timeout", "net.certificate",
  "net.proxy", "net.cancelled", "net.other",
  "sys.enoent", "sys.eacces", "sys.enotdir", "sys.eisdir", "sys.eexist", "sys.enotempty", "sys.enospc", "sys.erofs",
  "sys.enametoolong", "sys.eloop", "sys.einval", "sys.eperm", "sys.refused", "sys.timed_out",
  "confine.landlock_only", "confine.namespace_only", "confine.namespace_landlock", "confine.not_set_up", "confine.desktop_neither",
  "confine.switched_off", "confine.no_landlock", "confine.namespace_refused", "confine.no_pipe", "confine.no_fork",
  "confine.child_late", "confine.child_silent", "confine.hidden_visible", "confine.port_reachable", "confine.mptcp",
  "confine.child_failed", "confine.socket_pair", "confine.ruleset", "confine.no_notify", "confine.no_pidfd",
  "confine.no_getfd", "confine.home_read_only", "confine.no_judge", "confine.setup_failed",
  "tab.desktop_only", "tab.window_failed", "tab.not_found", "tab.web_stays",
].map((k) => "shell.manager." + k);
const NOUNS = ["noun.addon_store", "noun.store"].map((k) => "shell.manager." + k);

export const MANAGER_KEYS = [...SENTENCES, ...NOUNS];

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

interface Rule {
  key: string;
  re: RegExp;
  names: string[];
}

let rules: Rule[] | null = null;
let built = "";
function compiled(): Rule[] {
  // Built again once the English table holds the sentences.
  const first = englishOf(SENTENCES[0]) ?? "";
  if (rules && built === first) return rules;
  built = first;
  rules = SENTENCES.flatMap((key) => {
    const english = englishOf(key);
    if (!english) return [];
    const names: string[] = [];
    const source = english.split(/(\{\w+\})/).map((piece) => {
      const m = /^\{(\w+)\}$/.exec(piece);
      if (!m) return escape(piece);
      names.push(m[1]);
      return m[1] === "why" ? "(.+)" : "(.+?)";
    }).join("");
    return [{ key, re: new RegExp("^" + source + "$", "s"), names }];
  });
  return rules;
}

function noun(text: string): string {
  const key = NOUNS.find((k) => englishOf(k) === text);
  return key ? t(key) : text;
}

function translated(text: string): string | null {
  for (const rule of compiled()) {
    const m = rule.re.exec(text);
    // A part never runs over the separator of a list of reasons: "… (A); B"
    // is two sentences, not one whose reason is "A); B".
    if (!m || m.slice(1).some((v) => v.includes(LIST))) continue;
    const vars: Record<string, string> = {};
    rule.names.forEach((name, i) => (vars[name] = name === "why" ? managerText(m[i + 1]) : noun(m[i + 1])));
    return t(rule.key, vars);
  }
  return null;
}

// One sentence the page knows, or null.
function sentence(text: string): string | null {
  const whole = translated(text);
  if (whole !== null) return whole;
  // A sentence with the system's own detail after it: "… (Connection refused)".
  const m = /^(.+?) \((.+)\)$/s.exec(text);
  if (m) {
    const said = translated(m[1]);
    if (said !== null) return `${said} (${managerText(m[2])})`;
  }
  return null;
}

// The manager joins reasons with "; " (a sentence may hold one itself): the
// longest run of parts that is a known sentence is taken at each place.
const LIST = "; ";
function list(text: string): string | null {
  const parts = text.split(LIST);
  if (parts.length < 2) return null;
  const out: string[] = [];
  let known = false;
  for (let i = 0; i < parts.length; ) {
    let j = parts.length;
    let said: string | null = null;
    for (; j > i && said === null; j--) said = sentence(parts.slice(i, j).join(LIST));
    if (said === null) {
      out.push(parts[i++]);
    } else {
      out.push(said);
      known = true;
      i = j + 1;
    }
  }
  return known ? out.join(t("shell.manager.separator")) : null;
}

export function managerText(text: string): string {
  if (lang.value === "en" || !text) return text;
  return sentence(text) ?? list(text) ?? text;
}
