// Input entries: every channel and conversation that can start work, with
// the rooms and workflows that listen to it and its recent routing
// decisions (the manager keeps only the last few in memory), plus a live
// feed of messages routed and dropped while the page is open.
import { useState } from "preact/hooks";
import { api, path } from "../api/client";
import { t } from "../i18n";
import { Show } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { When } from "../i18n/Stamp";

interface Entry {
  id: string;
  channel: string;
  kind: string;
  title: string;
  source: string;
  workspace: string;
  enabled: boolean;
  rules: { mode: string; group_id: string; group_title: string; feed: string }[];
  workflows: { workflow_id: string; workflow_name: string; workspace: string }[];
}

export interface Decision {
  at: string;
  channel_id: string;
  peer: string;
  peer_title: string;
  sender_uid: string;
  sender_title: string;
  text: string;
  decision: string;
  note: string;
  targets: string[];
}

interface FeedItem {
  kind: "routed" | "dropped";
  at: string;
  channel: string;
  who: string;
  text: string;
  decision: string;
  note: string;
  targets: string[];
}

// The feed's line for one event of either kind.
export function feedItem(type: string, d: any): FeedItem | null {
  if (!d || typeof d !== "object") return null;
  if (type === "input.message.routed")
    return {
      kind: "routed", at: d.at || "", channel: d.channel_id || "", who: d.sender_title || d.peer_title || d.sender_uid || d.peer || "",
      text: d.text || "", decision: d.decision || "", note: d.note || "", targets: Array.isArray(d.targets) ? d.targets : [],
    };
  if (type === "channel.inbound.dropped")
    return { kind: "dropped", at: new Date().toISOString(), channel: d.channel || "", who: d.peer || "", text: "", decision: "dropped", note: d.reason || "", targets: [] };
  return null;
}

const FEED_KEPT = 100;

function DecisionRows({ items }: { items: Decision[] }) {
  return (
    <table class="runs">
      <tbody>
        {items.map((d, i) => (
          <tr key={i}>
            <td><When at={d.at} /></td>
            <td dir="auto">{d.sender_title || d.peer_title || d.sender_uid || d.peer}</td>
            <td dir="auto">{d.text}</td>
            <td>{d.decision}</td>
            <td dir="auto">{d.note}</td>
            <td dir="ltr">{d.targets.join(", ")}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Trail({ id }: { id: string }) {
  const live = useLive(() => api.get<{ events: Decision[] }>(path("/api/input-entries", id, "trail")).then((a) => a.events || []), [id]);
  useEvents(globalStream(), ["input.message.routed"], () => live.reload());
  return (
    <Show loaded={live} retry={live.reload} empty={t("automation.trail_empty")} isEmpty={(d) => !d.length}>
      {(items) => <DecisionRows items={items} />}
    </Show>
  );
}

export function InputsView() {
  const live = useLive(() => api.get<{ inputs: Entry[] }>("/api/input-entries").then((a) => a.inputs || []), []);
  useEvents(globalStream(), ["channels.updated", "workflow.published"], () => live.reload());
  const [feed, setFeed] = useState<FeedItem[]>([]);
  const [open, setOpen] = useState<string | null>(null);
  useEvents(globalStream(), ["input.message.routed", "channel.inbound.dropped"], (d, type) => {
    const item = feedItem(type, d);
    if (item) setFeed((f) => [item, ...f].slice(0, FEED_KEPT));
  });
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="inputs-title">
      <h1 id="inputs-title">{t("automation.inputs")}</h1>
      <Show loaded={live} retry={live.reload} empty={t("automation.inputs_empty")} isEmpty={(d) => !d.length}>
        {(entries) => (
          <ul id="input-list" class="cards">
            {entries.map((e) => (
              <li key={e.id} class="card" data-id={e.id}>
                <h2 dir="auto">{e.title || e.id}</h2>
                <p class="muted"><span dir="ltr">{e.id}</span> · {e.kind}{e.enabled ? "" : " · " + t("automation.disabled")}</p>
                <p>
                  {t("automation.listening")}:{" "}
                  {[...e.rules.map((r) => t("automation.room") + " " + (r.group_title || r.group_id)), ...e.workflows.map((w) => t("automation.workflow") + " " + (w.workflow_name || w.workflow_id))].join(", ") || t("automation.nobody")}
                </p>
                <button type="button" aria-expanded={open === e.id} onClick={() => setOpen(open === e.id ? null : e.id)}>{t("automation.recent")}</button>
                {open === e.id && <Trail id={e.id} />}
              </li>
            ))}
          </ul>
        )}
      </Show>
      <section aria-labelledby="feed-title">
        <h2 id="feed-title">{t("automation.feed")}</h2>
        {feed.length ? (
          <ol id="input-feed" class="cards" aria-live="polite">
            {feed.map((f, i) => (
              <li key={feed.length - i} class={"feed-" + f.kind} data-kind={f.kind}>
                <When at={f.at} /> · <span dir="ltr">{f.channel}</span> · <span dir="auto">{f.who}</span> · <strong>{f.decision}</strong>
                {f.text && <> · <span dir="auto">{f.text}</span></>}
                {f.note && <span class="muted" dir="auto"> ({f.note})</span>}
                {f.targets.length > 0 && <span dir="ltr"> → {f.targets.join(", ")}</span>}
              </li>
            ))}
          </ol>
        ) : (
          <p class="muted">{t("automation.feed_empty")}</p>
        )}
      </section>
    </main>
  );
}
