// Channels and connectors: the connector kinds installed, and the company's
// channels with their routing, connection, capabilities and muted peers.
// Saving replaces the whole channel, so the form starts from the record as
// read. The settings of the connector kind are fields (the JSON behind them
// stays open as an advanced view); a bot token is picked from the secrets or
// typed, then stored as a secret, and the channel keeps only its reference.
// A webhook channel shows its address and a token made here, which the
// manager never shows again. The built-in "Files & Folders" channel is made from
// the watched folders and is changed there.
import { useState } from "preact/hooks";
import { api, path } from "../api/client";
import { epoch } from "../api/company";
import { lookup, t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { Show } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { workspaceId, workspacePath, workspaces, loadWorkspaces } from "./store";
import { hookAddress, kindSettings, newToken, setSetting, takesPosts, type SettingField } from "./channel_settings";
import { ListField, PairRows, idFromTitle, mapToPairs, pairsToMap, type Choice } from "../shell/fields";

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
  connection: { mode: string; bridge_url: string; entry: string; transport: string; local_url: string; secret_token?: string; secret_token_set?: boolean };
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

// The peers the company's channels name (trusted, routed or muted): offered
// where a peer is chosen.
export function knownPeers(channels: Channel[]): Choice[] {
  const seen = new Map<string, string>();
  for (const c of channels) {
    for (const p of c.ignore || []) seen.set(p.peer, p.title || seen.get(p.peer) || "");
    for (const p of c.allow_from || []) if (!seen.has(p)) seen.set(p, "");
    for (const p of Object.keys(c.routing?.peers || {})) if (!seen.has(p)) seen.set(p, "");
  }
  return [...seen].map(([value, label]) => ({ value, label: label || undefined }));
}
// The {wid} of the channel routes plays no part in what they list.
const wid = () => workspaceId.value || "default";

// Copies a text, where the page may use the clipboard; else leaves it
// selected in its box for the user to copy.
async function copy(text: string, box: HTMLInputElement | null) {
  try {
    await navigator.clipboard.writeText(text);
    showAlert(t("automation.copied"));
  } catch {
    box?.select();
  }
}

function SecretPick({ field, value, secrets, typed, onPick, onType }: {
  field: SettingField; value: string; secrets: string[]; typed: string; onPick: (ref: string) => void; onType: (v: string) => void;
}) {
  const refs = secrets.map((k) => "secret:" + k);
  const known = !value || refs.includes(value);
  return (
    <div class="secret-pick">
      <label>{t(field.label)}{" "}
        <select name={field.key} value={value} onChange={(e) => onPick((e.target as HTMLSelectElement).value)}>
          <option value="">{t("automation.secret_new")}</option>
          {!known && <option value={value}>{value.startsWith("secret:") ? value : t("automation.secret_inline")}</option>}
          {refs.map((r) => <option value={r} key={r}>{r.slice(7)}</option>)}
        </select>
      </label>
      {!value && (
        <label>{t("automation.secret_value")}{" "}
          <input name={field.key + "_value"} type="password" autocomplete="off" dir="ltr" value={typed} onInput={(e) => onType((e.target as HTMLInputElement).value)} />
        </label>
      )}
    </div>
  );
}

function HookToken({ c, token, onNew }: { c: Channel; token: string; onNew: () => void }) {
  const address = hookAddress((window as any).__PELUNOX__?.apiBase || location.origin, c.id.trim() || "…");
  let addressBox: HTMLInputElement | null = null;
  let tokenBox: HTMLInputElement | null = null;
  const set = !!c.connection.secret_token_set;
  return (
    <fieldset class="hook-token">
      <legend>{t("automation.hook")}</legend>
      <label>{t("automation.hook_address")}{" "}
        <input name="hook_address" readOnly dir="ltr" value={address} ref={(el) => void (addressBox = el)} />
      </label>
      <button type="button" onClick={() => copy(address, addressBox)}>{t("automation.copy_text")}</button>
      {token ? (
        <>
          <label>{t("automation.hook_token")}{" "}
            <input name="hook_token" readOnly dir="ltr" value={token} ref={(el) => void (tokenBox = el)} />
          </label>
          <button type="button" class="hook-token-copy" onClick={() => copy(token, tokenBox)}>{t("automation.copy_text")}</button>
          <p class="muted small">{t("automation.hook_token_once")}</p>
        </>
      ) : (
        <p class="muted">{set ? t("automation.hook_token_set") : t("automation.hook_token_none")}</p>
      )}
      <button type="button" class="hook-token-new" onClick={onNew}>{t("automation.hook_token_new")}</button>
    </fieldset>
  );
}

// A choice among the listed ones, keeping a stored value that is no longer
// listed.
function Pick({ name, value, choices, onPick }: { name: string; value: string; choices: Choice[]; onPick: (v: string) => void }) {
  return (
    <select name={name} value={value} onChange={(e) => onPick((e.target as HTMLSelectElement).value)}>
      <option value="">—</option>
      {value && !choices.some((c) => c.value === value) && <option value={value}>{value}</option>}
      {choices.map((c) => <option key={c.value} value={c.value}>{c.label || c.value}</option>)}
    </select>
  );
}

function ChannelForm({ start, connectors, peersKnown, targets, onDone }: {
  start: Channel; connectors: Connector[]; peersKnown: Choice[]; targets: { group: Choice[]; workflow: Choice[] }; onDone: () => void;
}) {
  const [c, setC] = useState<Channel>(start);
  const [cfg, setCfg] = useState<Record<string, unknown>>(start.config || {});
  // The advanced view's text while it is being edited (null: follows cfg).
  const [json, setJson] = useState<string | null>(null);
  const [peers, setPeers] = useState<[string, string][]>(() => mapToPairs(start.routing.peers));
  // A new channel's id follows its title until it is edited by hand.
  const [idEdited, setIdEdited] = useState(false);
  const staff = useLive(() => api.get<{ staff: { name: string; title?: string }[] }>("/api/staff").then((a) => a.staff || []), [epoch.value]);
  const staffChoices: Choice[] = staff.state === "live" ? staff.data.map((m) => ({ value: m.name, label: m.title ? `${m.name} · ${m.title}` : m.name })) : [];
  const [typed, setTyped] = useState<Record<string, string>>({});
  // A webhook channel without a token gets one at once; shown until saved.
  const [hookToken, setHookToken] = useState(() =>
    !start.id && takesPosts(start.connector) ? newToken() : "");
  const secrets = useLive(() => api.get<{ keys: string[] }>("/api/secrets").then((a) => a.keys || []), []);
  const isNew = !start.id;
  const fields = kindSettings(c.connector);
  const setConfig = (next: Record<string, unknown>) => {
    setCfg(next);
    setJson(null);
  };
  const submit = guarded(async (ev: Event) => {
    ev.preventDefault();
    if (!c.id.trim()) throw new Error(t("automation.channel_need_id"));
    let config = cfg;
    const routedPeers = pairsToMap(peers);
    try {
      if (json !== null) config = JSON.parse(json || "{}");
    } catch {
      throw new Error(t("automation.json_bad"));
    }
    if (!config || typeof config !== "object" || Array.isArray(config)) throw new Error(t("automation.json_bad"));
    for (const f of fields) {
      const value = typed[f.key]?.trim();
      if (f.type !== "secret" || config[f.key] || !value) continue;
      // A value typed here is kept among the secrets; the channel holds its name.
      const name = "channel-" + c.id.trim() + "-" + f.key.replace(/_ref$/, "");
      await api.put(path("/api/secrets", name), { value });
      config = { ...config, [f.key]: "secret:" + name };
    }
    const connection = hookToken && takesPosts(c.connector) ? { ...c.connection, secret_token: hookToken } : c.connection;
    await api.put(workspacePath(wid(), "channels"), { ...c, id: c.id.trim(), config, connection, routing: { ...c.routing, peers: routedPeers } });
    showAlert("");
    onDone();
  });
  const set = (patch: Partial<Channel>) => setC({ ...c, ...patch });
  const setConnector = (connector: string) => {
    set({ connector });
    if (takesPosts(connector) && !hookToken && !c.connection.secret_token_set) setHookToken(newToken());
  };
  return (
    <form class="card channel-form" id="channel-form" onSubmit={submit}>
      <h2>{isNew ? t("automation.channel_new") : t("automation.channel_edit", { title: start.title || start.id })}</h2>
      <label>{t("automation.channel_title")} <input name="title" dir="auto" value={c.title} onInput={(e) => {
        const title = (e.target as HTMLInputElement).value;
        set(isNew && !idEdited ? { title, id: idFromTitle(title) } : { title });
      }} /></label>
      <p class="muted derived-id">{t("automation.channel_id")}: <span dir="ltr" class="channel-id">{c.id || "…"}</span></p>
      {isNew && (
        <details class="edit-id">
          <summary>{t("shell.fields.edit_id")}</summary>
          <label>{t("automation.channel_id")} <input name="id" dir="ltr" value={c.id} onInput={(e) => {
            setIdEdited(true);
            set({ id: (e.target as HTMLInputElement).value });
          }} /></label>
        </details>
      )}
      <label>{t("automation.connector")}{" "}
        <select name="connector" value={c.connector} onChange={(e) => setConnector((e.target as HTMLSelectElement).value)}>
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
      <ListField label={t("automation.allow_from")} name="allow_from" dir="ltr" values={c.allow_from} choices={peersKnown}
        onChange={(allow_from) => set({ allow_from })} />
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
            <label>{t("automation.default_staff")}{" "}
              <select name="default_staff" value={c.routing.default_staff}
                onChange={(e) => set({ routing: { ...c.routing, default_staff: (e.target as HTMLSelectElement).value } })}>
                <option value="">—</option>
                {c.routing.default_staff && !staffChoices.some((m) => m.value === c.routing.default_staff) && (
                  <option value={c.routing.default_staff}>{c.routing.default_staff}</option>
                )}
                {staffChoices.map((m) => <option key={m.value} value={m.value}>{m.label}</option>)}
              </select>
            </label>
            <PairRows label={t("automation.peer_staff")} name="peer_staff" pairs={peers} onChange={setPeers}
              keyLabel={t("automation.peer")} valueLabel={t("automation.staff_member")} keys={peersKnown} values={staffChoices} keyDir="ltr" />
          </>
        )}
        {c.routing.mode === "workflow" && (
          <label>{t("automation.workflow")}{" "}
            <Pick name="routing_workflow" value={c.routing.workflow} choices={targets.workflow} onPick={(workflow) => set({ routing: { ...c.routing, workflow } })} />
          </label>
        )}
        {c.routing.mode === "group" && (
          <label>{t("automation.room")}{" "}
            <Pick name="routing_group" value={c.routing.group} choices={targets.group} onPick={(group) => set({ routing: { ...c.routing, group } })} />
          </label>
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
      {takesPosts(c.connector) && <HookToken c={c} token={hookToken} onNew={() => setHookToken(newToken())} />}
      {fields.length > 0 && (
        <fieldset class="kind-settings">
          <legend>{t("automation.kind_settings", { kind: c.connector })}</legend>
          {fields.map((f) =>
            f.type === "secret" ? (
              <SecretPick key={f.key} field={f} value={typeof cfg[f.key] === "string" ? (cfg[f.key] as string) : ""}
                secrets={secrets.state === "live" ? secrets.data : []} typed={typed[f.key] || ""}
                onPick={(ref) => setConfig(setSetting(cfg, f.key, ref))} onType={(v) => setTyped({ ...typed, [f.key]: v })} />
            ) : (
              <label key={f.key}>{t(f.label)}{" "}
                <input name={f.key} dir="ltr" type={f.type === "url" ? "url" : "text"} placeholder={f.placeholder}
                  value={typeof cfg[f.key] === "string" ? (cfg[f.key] as string) : ""}
                  onInput={(e) => setConfig(setSetting(cfg, f.key, (e.target as HTMLInputElement).value))} />
              </label>
            ),
          )}
        </fieldset>
      )}
      <details class="advanced" open={!fields.length && Object.keys(cfg).length > 0}>
        <summary>{t("automation.config_advanced")}</summary>
        <label>{t("automation.config")} <textarea name="config" dir="ltr" rows={4} value={json ?? JSON.stringify(cfg, null, 2)}
          onInput={(e) => {
            const text = (e.target as HTMLTextAreaElement).value;
            setJson(text);
            try {
              const v = JSON.parse(text || "{}");
              if (v && typeof v === "object" && !Array.isArray(v)) setCfg(v);
            } catch {
              // Kept as typed until it parses; saving says so.
            }
          }} /></label>
      </details>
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

function routedTo(c: Channel, names: Map<string, string>): string {
  const r = c.routing;
  if (r.workflow) return names.get("workflow:" + r.workflow) || r.workflow;
  if (r.group) return names.get("group:" + r.group) || r.group;
  return r.default_staff;
}

export function ChannelsView() {
  const live = useLive(async () => {
    await loadWorkspaces().catch(() => []);
    const [kinds, mine, rooms, flows, drafts] = await Promise.all([
      api.get<{ connectors: Connector[] }>("/api/connectors"),
      api.get<{ channels: Channel[] }>(workspacePath(wid(), "channels")),
      api.get<{ groups: { id: string; title?: string }[] }>("/api/groups").catch(() => ({ groups: [] })),
      api.get<{ workflows: { workflow: { id: string; name?: string } }[] }>(workspacePath(wid(), "workflows")).catch(() => ({ workflows: [] })),
      api.get<{ drafts: { workflow: { id: string; name?: string } }[] }>(workspacePath(wid(), "workflow-drafts")).catch(() => ({ drafts: [] })),
    ]);
    // The published workflows and the drafts never published.
    const allFlows = [...(flows.workflows || [])];
    for (const d of drafts.drafts || []) if (!allFlows.some((w) => w.workflow.id === d.workflow.id)) allFlows.push(d);
    // Where a channel routes to, by name.
    const names = new Map<string, string>();
    for (const g of rooms.groups || []) if (g.title) names.set("group:" + g.id, g.title);
    for (const w of allFlows) if (w.workflow.name) names.set("workflow:" + w.workflow.id, w.workflow.name);
    const targets = {
      group: (rooms.groups || []).map((g) => ({ value: g.id, label: g.title || g.id })),
      workflow: allFlows.map((w) => ({ value: w.workflow.id, label: w.workflow.name || w.workflow.id })),
    };
    return { connectors: kinds.connectors || [], channels: mine.channels || [], names, targets };
  }, [workspaceId.value, epoch.value]);
  // Only mute-list changes are announced; saving and deleting read again.
  useEvents(globalStream(), ["channels.updated"], () => live.reload());
  const [editing, setEditing] = useState<Channel | null>(null);
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="channels-title">
      <h1 id="channels-title">{t("automation.channels")}</h1>
      <Show loaded={live} retry={live.reload}>
        {({ connectors, channels, names, targets }) => (
          <>
            {editing ? (
              <ChannelForm key={editing.id || "new"} start={editing} connectors={connectors} peersKnown={knownPeers(channels)} targets={targets} onDone={() => {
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
                    {c.routing.mode ? " · " + t("automation.routed_to", { mode: c.routing.mode, to: routedTo(c, names) }) : ""}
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
                      <td dir="ltr">{k.name}</td><td dir="ltr">{k.version || ""}</td><td>{k.kind || ""}</td><td>{k.runtime || ""}</td><td dir="auto">{lookup("automation.connector." + k.name) || k.description || ""}</td>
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
