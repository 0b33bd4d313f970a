// The notes the manager writes into a room and the board's briefing (a
// task added, an event booked, an interaction's outcome, the open tasks)
// are kept in English, as the members read them; the page shows them in
// its own language. A line that is none of them is shown as written. The
// times in them stay as written: the page shows them as its own stamps.
import { lang, t } from "../i18n";
import { digits } from "../i18n/format";

type Rule = [RegExp, (m: RegExpExecArray) => string];

const who = (name: string) => (name === "unassigned" ? t("office.note.unassigned") : name);
const n = (text: string) => digits(text);

const RULES: Rule[] = [
  [/^📋 Task added: "(.*)" → (.*?)(?: \(due (\S+)\))?$/u, (m) =>
    t("office.note.task_added", { title: m[1], who: who(m[2]) }) + (m[3] ? " " + t("office.note.due", { day: m[3] }) : "")],
  [/^📅 Event booked: "(.*)" → (.*)$/u, (m) => t("office.note.event_booked", { title: m[1], start: m[2] })],
  [/^🗜️ Context compacted for (.+) \((\d+) chars summarized\)$/u, (m) => t("office.note.compacted", { member: m[1], count: n(m[2]) })],
  [/^📋 (.+) — task "(.*)" added for (.+)$/u, (m) => t("office.note.ran_task", { name: m[1], title: m[2], who: who(m[3]) })],
  [/^📅 (.+) — "(.*)" booked for (.+)$/u, (m) => t("office.note.ran_event", { name: m[1], title: m[2], start: m[3] })],
  [/^📤 (.+) — sent to (.+)$/u, (m) => t("office.note.ran_sent", { name: m[1], to: m[2] })],
  [/^📤 (.+) — done$/u, (m) => t("office.note.ran_done", { name: m[1] })],
  [/^⚠️ (.+) failed: (.+)$/u, (m) => t("office.note.failed", { name: m[1], error: m[2] === "unknown error" ? t("office.note.unknown_error") : m[2] })],
  [/^🗄️ Archived `(.+)` → `(.+)`$/u, (m) => t("office.note.archived", { category: m[1], target: m[2] })],
  [/^📋 Open tasks: none — the board is clear\.$/u, () => t("office.note.open_none")],
  [/^📋 Open tasks: (\d+)(?: \((\d+) overdue\))?$/u, (m) => m[2] ? t("office.note.open_overdue", { count: n(m[1]), overdue: n(m[2]) }) : t("office.note.open", { count: n(m[1]) })],
  [/^✅ Done since yesterday:$/u, () => t("office.note.done_since")],
  [/^• …and (\d+) more$/u, (m) => t("office.note.more", { count: n(m[1]) })],
  [/^• (🔴 )?(.+) → (.+?)(?: ⚠️ overdue (\S+)| \(due (\S+)\))?(?: \[(.+)\])?$/u, (m) =>
    "• " + (m[1] || "") + m[2] + " → " + who(m[3]) +
    (m[4] ? " " + t("office.note.overdue", { day: n(m[4]) }) : m[5] ? " " + t("office.note.due", { day: n(m[5]) }) : "") + (m[6] ? ` [${m[6]}]` : "")],
];

export function noteText(text: string): string {
  if (lang.value === "en" || !text) return text;
  return text.split("\n").map((line) => {
    for (const [re, say] of RULES) {
      const m = re.exec(line);
      if (m) return say(m);
    }
    return line;
  }).join("\n");
}
