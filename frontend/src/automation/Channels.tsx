// Channels and connectors: the connector kinds installed, and the company's
// channels with their routing, connection, capabilities and muted peers.
// Saving replaces the whole channel, so the form starts from the record as
// read. A Telegram bot token is stored as a secret and the channel keeps
// only its reference. The built-in "Files & Folders" channel is made from
// the watched folders and is changed there.
import { useState } from "preact/hooks";
import { api, path } from "../api/client";
import { epoch } from "../api/company";
import { t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { Show } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { workspaceId, workspacePath, workspaces, loadWorkspaces } from "./store";

export interface Channel {
  id: string;
  workspace: string;
  connector: string;
  title: string;
  enabled: boolean;
  config: Record<string, unknown> | null;
  allow_from: string[];
  state: unknown;
  routing: { mode: string; default_staff: string; peers: Record<string, string>; workflow: string; group: string };
  capabilities: { interfaces?: { name: string }[] } & Record<string, unknown>;
  connection: { mode: string; bridge_url: string; entry: string; transport: string; local_url: string; secret_token?: string };
  ignore: { peer: string; title: string; at: string }[];
  builtin: boolean;
}

interface Connector {
  name: string;
  version?: string;
  kind?: string;
  runtime?: string;
  description?: string;
}

export function blankChannel(connector: string): Channel {
  return {
    id: "", workspace: workspaceId.value, connector, title: "", enabled: true, config: {}, allow_from: [], state: null,
    routing: { mode: "", default_staff: "", peers: {}, workflow: "", group: "" }, capabilities: {},
    connection: { mode: "direct", bridge_url: "", entry: "", transport: "http", local_url: "" }, ignore: [], builtin: false,
  };
}

const list = (text: string) => text.split(",").map((s) => s.trim()).filter(Boolean);
// The {wid} of the channel routes plays no part in what they list.
const wid = () => workspaceId.value || "default";

function ChannelForm({ start, connectors, onDone }: { start: Channel; connectors: Connector[]; onDone: () => void }) {
  const [c, setC] = useState<Channel>(start);
  const [config, setConfig] = useState(JSON.stringify(start.config || {}, null, 2));
  const [peers, setPeers] = useState(JSON.stringify(start.routing.peers || {}, null, 2));
  const [token, setToken] = useState("");
  const isNew = !start.id;
  const telegram = c.connector.startsWith("telegram");
  const submit = guarded(async (ev: Event) => {
    ev.preventDefault();
    if (!c.id.trim()) throw new Error(t("automation.channel_need_id"));
    let cfg: Record<string, unknown>;
    let routedPeers: Record<string, string>;
    try {
      cfg = JSON.parse(config || "{}");
      routedPeers = JSON.parse(peers || "{}");
    } catch {
      throw new Error(t("automation.json_bad"));
    }
    if (token) {
      const name = "channel-" + c.id.trim() + "-token";
      await api.put(path("/api/secrets", name), { value: token });
      cfg = { ...cfg, token_ref: "secret:" + name };
      delete cfg.token;
    }
    await api.put(workspacePath(wid(), "channels"), { ...c, id: c.id.trim(), config: cfg, routing: { ...c.routing, peers: routedPeers } });
    showAlert("");
    onDone();
  });
  const set = (patch: Partial<Channel>) => setC({ ...c, ...patch });
  return (
    <form class="card channel-form" id="channel-form" onSubmit={submit}>
      <h2>{isNew ? t("automation.channel_new") : t("automation.channel_edit", { title: start.title || start.id })}</h2>
      <label>{t("automation.channel_id")} <input name="id" dir="ltr" value={c.id} disabled={!isNew} onInput={(e) => set({ id: (e.target as HTMLInputElement).value })} /></label>
      <label>{t("automation.channel_title")} <input name="title" dir="auto" value={c.title} onInput={(e) => set({ title: (e.target as HTMLInputElement).value })} /></label>
      <label>{t("automation.connector")}{" "}
        <select name="connector" value={c.connector} onChange={(e) => set({ connector: (e.target as HTMLSelectElement).value })}>
          {[...new Set([c.connector, ...connectors.map((k) => k.name)])].filter(Boolean).map((n) => <option value={n} key={n}>{n}</option>)}
        </select>
      </label>
      <label>{t("automation.workspace")}{" "}
        <select name="workspace" value={c.workspace} onChange={(e) => set({ workspace: (e.target as HTMLSelectElement).value })}>
          <option value="">—</option>
          {workspaces.value.map((w) => <option value={w.id} key={w.id}>{w.name || w.id}</option>)}
        </select>
      </label>
      <label class="check"><input type="checkbox" checked={c.enabled} onChange={(e) => set({ enabled: (e.target as HTMLInputElement).checked })} /> {t("automation.enabled")}</label>
      <label>{t("automation.allow_from")} <input name="allow_from" dir="ltr" value={c.allow_from.join(", ")} onChange={(e) => set({ allow_from: list((e.target as HTMLInputElement).value) })} /></label>
      <fieldset>
        <legend>{t("automation.routing")}</legend>
        <label>{t("automation.routing_mode")}{" "}
          <select name="routing_mode" value={c.routing.mode} onChange={(e) => set({ routing: { ...c.routing, mode: (e.target as HTMLSelectElement).value } })}>
            <option value="">{t("automation.routing_none")}</option>
            <option value="staff">{t("automation.routing_staff")}</option>
            <option value="workflow">{t("automation.routing_workflow")}</option>
            <option value="group">{t("automation.routing_group")}</option>
          </select>
        </label>
        {c.routing.mode === "staff" && (
          <>
            <label>{t("automation.default_staff")} <input dir="ltr" value={c.routing.default_staff} onInput={(e) => set({ routing: { ...c.routing, default_staff: (e.target as HTMLInputElement).value } })} /></label>
            <label>{t("automation.peer_staff")} <textarea dir="ltr" rows={2} value={peers} onInput={(e) => setPeers((e.target as HTMLTextAreaElement).value)} /></label>
          </>
        )}
        {c.routing.mode === "workflow" && (
          <label>{t("automation.workflow")} <input dir="ltr" value={c.routing.workflow} onInput={(e) => set({ routing: { ...c.routing, workflow: (e.target as HTMLInputElement).value } })} /></label>
        )}
        {c.routing.mode === "group" && (
          <label>{t("automation.room")} <input dir="ltr" value={c.routing.group} onInput={(e) => set({ routing: { ...c.routing, group: (e.target as HTMLInputElement).value } })} /></label>
        )}
      </fieldset>
      <fieldset>
        <legend>{t("automation.connection")}</legend>
        <label>{t("automation.connection_mode")}{" "}
          <select value={c.connection.mode} onChange={(e) => set({ connection: { ...c.connection, mode: (e.target as HTMLSelectElement).value } })}>
            <option value="direct">direct</option>
            <option value="bridge">bridge</option>
          </select>
        </label>
        <label>{t("automation.entry")} <input dir="ltr" value={c.connection.entry} onInput={(e) => set({ connection: { ...c.connection, entry: (e.target as HTMLInputElement).value } })} /></label>
        <label>{t("automation.local_url")} <input dir="ltr" value={c.connection.local_url} onInput={(e) => set({ connection: { ...c.connection, local_url: (e.target as HTMLInputElement).value } })} /></label>
      </fieldset>
      {telegram && (
        <label>{t("automation.bot_token")}{" "}
          <input type="password" autocomplete="off" dir="ltr" value={token} placeholder={(c.config as any)?.token_ref ? t("automation.token_kept") : ""}
            onInput={(e) => setToken((e.target as HTMLInputElement).value)} />
        </label>
      )}
      <label>{t("automation.config")} <textarea name="config" dir="ltr" rows={4} value={config} onInput={(e) => setConfig((e.target as HTMLTextAreaElement).value)} /></label>
      <div class="row">
        <button type="submit" class="primary">{t("automation.save_channel")}</button>
        <button type="button" onClick={onDone}>{t("automation.cancel")}</button>
      </div>
    </form>
  );
}

function Muted({ c, onChange }: { c: Channel; onChange: () => void }) {
  const [peer, setPeer] = useState("");
  const base = workspacePath(wid(), "channels", c.id, "ignore");
  return (
    <div class="muted-peers">
      <h3>{t("automation.muted")}</h3>
      {c.ignore.length ? (
        <ul>
          {c.ignore.map((p) => (
            <li key={p.peer} data-peer={p.peer}>
              <span dir="auto">{p.title || p.peer}</span> <span class="muted" dir="ltr">{p.peer}</span>{" "}
              <button type="button" onClick={guarded(async () => {
                await api.del(base + "/" + encodeURIComponent(p.peer));
                onChange();
              })}>{t("automation.unmute")}</button>
            </li>
          ))}
        </ul>
      ) : (
        <p class="muted">{t("automation.muted_none")}</p>
      )}
      <form class="row" onSubmit={guarded(async (ev: Event) => {
        ev.preventDefault();
        await api.post(base, { peer });
        setPeer("");
        onChange();
      })}>
        <input dir="ltr" aria-label={t("automation.mute_peer")} placeholder={t("automation.mute_peer")} value={peer} onInput={(e) => setPeer((e.target as HTMLInputElement).value)} />
        <button type="submit">{t("automation.mute")}</button>
        {c.ignore.length > 0 && (
          <button type="button" onClick={guarded(async () => {
            await api.del(base);
            onChange();
          })}>{t("automation.unmute_all")}</button>
        )}
      </form>
    </div>
  );
}

export function ChannelsView() {
  const live = useLive(async () => {
    await loadWorkspaces().catch(() => []);
    const [kinds, mine] = await Promise.all([
      api.get<{ connectors: Connector[] }>("/api/connectors"),
      api.get<{ channels: Channel[] }>(workspacePath(wid(), "channels")),
    ]);
    return { connectors: kinds.connectors || [], channels: mine.channels || [] };
  }, [workspaceId.value, epoch.value]);
  // Only mute-list changes are announced; saving and deleting read again.
  useEvents(globalStream(), ["channels.updated"], () => live.reload());
  const [editing, setEditing] = useState<Channel | null>(null);
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="channels-title">
      <h1 id="channels-title">{t("automation.channels")}</h1>
      <Show loaded={live} retry={live.reload}>
        {({ connectors, channels }) => (
          <>
            {editing ? (
              <ChannelForm key={editing.id || "new"} start={editing} connectors={connectors} onDone={() => {
                setEditing(null);
                live.reload();
              }} />
            ) : (
              <button type="button" id="channel-new" class="primary" disabled={!connectors.length}
                onClick={() => setEditing(blankChannel(connectors[0]?.name || ""))}>{t("automation.channel_new")}</button>
            )}
            <ul id="channel-list" class="cards">
              {channels.map((c) => (
                <li key={c.id} class="card" data-id={c.id}>
                  <h2 dir="auto">{c.title || c.id}</h2>
                  <p class="muted">
                    <span dir="ltr">{c.id}</span> · {c.connector} · {c.enabled ? t("automation.enabled") : t("automation.disabled")}
                    {c.workspace ? " · " + (workspaces.value.find((w) => w.id === c.workspace)?.name || c.workspace) : ""}
                    {c.routing.mode ? " · " + t("automation.routed_to", { mode: c.routing.mode, to: c.routing.workflow || c.routing.group || c.routing.default_staff }) : ""}
                  </p>
                  {(c.capabilities.interfaces || []).length > 0 && (
                    <p class="muted">{t("automation.capabilities")}: {(c.capabilities.interfaces || []).map((i) => i.name).join(", ")}</p>
                  )}
                  {c.builtin ? (
                    <p><a href="#/workflows/files">{t("automation.builtin_channel")}</a></p>
                  ) : (
                    <>
                      <Muted c={c} onChange={live.reload} />
                      <div class="row">
                        <button type="button" class="channel-edit" onClick={() => setEditing(c)}>{t("automation.edit")}</button>
                        <button type="button" class="channel-delete" onClick={guarded(async () => {
                          if (!confirm(t("automation.channel_delete_confirm", { title: c.title || c.id }))) return;
                          await api.del(workspacePath(wid(), "channels", c.id));
                          live.reload();
                        })}>{t("automation.delete")}</button>
                      </div>
                    </>
                  )}
                </li>
              ))}
            </ul>
            {channels.every((c) => c.builtin) && <p class="state-empty muted">{t("automation.channels_empty")}</p>}
            <h2>{t("automation.connectors")}</h2>
            {connectors.length ? (
              <table class="runs" id="connector-list">
                <tbody>
                  {connectors.map((k) => (
                    <tr key={k.name}>
                      <td dir="ltr">{k.name}</td><td dir="ltr">{k.version || ""}</td><td>{k.kind || ""}</td><td>{k.runtime || ""}</td><td dir="auto">{k.description || ""}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            ) : (
              <p class="muted">{t("automation.connectors_none")}</p>
            )}
          </>
        )}
      </Show>
    </main>
  );
}
