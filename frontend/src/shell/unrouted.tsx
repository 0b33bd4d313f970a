// A channel message that no team took: the manager drops it and keeps it in
// the decision trail; this line tells the user wherever they are, in a
// sentence, with the way to the input entries. It shows the latest such
// message and how many more came since the line was last dismissed.
import { signal } from "@preact/signals";
import { t } from "../i18n";
import { useEvents } from "../streams/hooks";
import { globalStream } from "../streams/hub";

export interface Unrouted {
  channel: string;
  peer: string;
  reason: string;
}

// The manager's reasons for a message that no team entry takes: none
// listens on the channel, or the teams listen only on the filtered feed.
const NO_TEAM = ["no team entry matches this input", "listen on the secretary-filtered feed but no filter workflow"];

// The notice of one global event, or null when it is not about a message
// no team took (other drops, such as a muted sender, are the user's doing).
export function unroutedOf(type: string, d: any): Unrouted | null {
  if (type !== "channel.inbound.dropped" || !d || typeof d !== "object" || typeof d.reason !== "string") return null;
  if (!NO_TEAM.some((text) => d.reason.includes(text))) return null;
  return { channel: typeof d.channel === "string" ? d.channel : "", peer: typeof d.peer === "string" ? d.peer : "", reason: d.reason };
}

const latest = signal<Unrouted | null>(null);
const more = signal(0);

export function UnroutedNotice() {
  useEvents(globalStream(), ["channel.inbound.dropped"], (d, type) => {
    const notice = unroutedOf(type, d);
    if (!notice) return;
    more.value = latest.value ? more.value + 1 : 0;
    latest.value = notice;
  });
  const n = latest.value;
  if (!n) return null;
  const dismiss = () => {
    latest.value = null;
    more.value = 0;
  };
  return (
    <div id="unrouted-notice" class="banner unrouted" role="status">
      <span dir="auto">
        {t("shell.unrouted", { who: n.peer || "?", channel: n.channel })} <span class="muted">{n.reason}</span>
        {more.value > 0 && <> {t("shell.unrouted_more", { count: more.value })}</>}
      </span>
      <a href="#/workflows/inputs" onClick={dismiss}>{t("shell.unrouted_open")}</a>
      <button type="button" class="icon" aria-label={t("shell.dismiss")} onClick={dismiss}>
        ×
      </button>
    </div>
  );
}
