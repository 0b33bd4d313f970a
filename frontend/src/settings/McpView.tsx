// MCP servers: every configured server with its state and tools; add, edit
// and remove a server's configuration file (the manager connects,
// reconnects or disconnects it at once), connect, disconnect and sign in.
// A stored client secret is never shown: only whether there is one.
import { useState } from "preact/hooks";
import { t } from "../i18n";
import { api, path } from "../api/client";
import { guarded, showAlert } from "../shell/alert";
import { Show, Loading } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { Page, Note } from "./Page";
import { linesToArgs } from "./forms";
import { PairRows, mapToPairs } from "../shell/fields";

interface ServerState {
  name: string;
  status: string;
  tool_count: number;
  tools: string[];
}
interface McpConfig {
  file: string;
  name?: string;
  type?: string;
  command?: string | null;
  args?: string[];
  env?: Record<string, string>;
  url?: string | null;
  oauth?: { client_id?: string | null; has_client_secret?: boolean; token_endpoint_auth_method?: string | null };
  error?: string;
}
interface ToolDetail {
  name: string;
  description?: string;
  parameters?: unknown;
  cut?: boolean;
}

interface Draft {
  name: string;
  type: string;
  command: string;
  args: string;
  env: [string, string][];
  url: string;
  client_id: string;
  client_secret: string;
}
const EMPTY: Draft = { name: "", type: "stdio", command: "", args: "", env: [], url: "", client_id: "", client_secret: "" };

function draftOf(c: McpConfig): Draft {
  return {
    name: c.name || "",
    type: c.type || "stdio",
    command: c.command || "",
    args: (c.args || []).join("\n"),
    env: mapToPairs(c.env),
    url: c.url || "",
    client_id: c.oauth?.client_id || "",
    client_secret: "",
  };
}

// The body of an add or an edit. A secret left empty keeps the stored one.
export function mcpBody(d: Draft): Record<string, unknown> {
  // Rows left wholly empty are dropped; a row with a value needs a name
  // that can be a variable's (no "=", no blanks).
  const env: Record<string, string> = {};
  d.env.forEach(([name, value], i) => {
    const key = name.trim();
    if (!key && !value) return;
    if (!/^[^=\s]+$/.test(key)) throw new Error(t("settings.mcp.env_bad", { line: i + 1 }));
    env[key] = value;
  });
  const body: Record<string, unknown> = { name: d.name.trim(), type: d.type };
  if (d.type === "stdio") {
    body.command = d.command.trim();
    body.args = linesToArgs(d.args);
    body.env = env;
  } else {
    body.url = d.url.trim();
    if (Object.keys(env).length) body.env = env;
    const oauth: Record<string, string> = {};
    if (d.client_id.trim()) oauth.client_id = d.client_id.trim();
    if (d.client_secret) oauth.client_secret = d.client_secret;
    if (Object.keys(oauth).length) body.oauth = oauth;
  }
  return body;
}

function ConfigForm({ initial, editing, onDone }: { initial: Draft; editing: string | null; onDone: (note: string) => void }) {
  const [d, setD] = useState<Draft>(initial);
  const [busy, setBusy] = useState(false);
  const field = (k: keyof Draft) => (e: Event) => setD({ ...d, [k]: (e.target as HTMLInputElement).value });
  const submit = guarded(async (ev: Event) => {
    ev.preventDefault();
    if (!d.name.trim()) throw new Error(t("settings.mcp.name_needed"));
    const body = mcpBody(d);
    setBusy(true);
    try {
      const answer = editing
        ? await api.put<{ status?: string }>(path("/api/mcp-configs", editing), body)
        : await api.post<{ status?: string }>("/api/mcp-configs", body);
      showAlert("");
      onDone(t("settings.mcp.saved", { name: d.name.trim(), status: answer?.status || "" }));
      if (!editing) setD(EMPTY);
    } finally {
      setBusy(false);
    }
  });
  const id = editing ? "mcp-edit" : "mcp-add";
  return (
    <form id={id + "-form"} class="card" autocomplete="off" onSubmit={submit}>
      <h2>{editing ? t("settings.mcp.edit_title", { name: editing }) : t("settings.mcp.add_title")}</h2>
      <label>
        {t("settings.mcp.name")}{" "}
        <input name="name" dir="ltr" value={d.name} readOnly={!!editing} onInput={field("name")} />
      </label>
      <label>
        {t("settings.mcp.type")}{" "}
        <select name="type" value={d.type} onChange={field("type")}>
          <option value="stdio">{t("settings.mcp.type_stdio")}</option>
          <option value="http">{t("settings.mcp.type_http")}</option>
          <option value="sse">{t("settings.mcp.type_sse")}</option>
        </select>
      </label>
      {d.type === "stdio" ? (
        <>
          <label>
            {t("settings.mcp.command")}{" "}
            <input name="command" dir="ltr" value={d.command} placeholder="npx" onInput={field("command")} />
          </label>
          <label>
            {t("settings.mcp.args")}{" "}
            <textarea name="args" dir="ltr" rows={3} value={d.args} onInput={field("args")} />
          </label>
        </>
      ) : (
        <>
          <label>
            {t("settings.mcp.url")}{" "}
            <input name="url" dir="ltr" value={d.url} placeholder="https://…/mcp" onInput={field("url")} />
          </label>
          <label>
            {t("settings.mcp.client_id")}{" "}
            <input name="client_id" dir="ltr" value={d.client_id} onInput={field("client_id")} />
          </label>
          <label>
            {t("settings.mcp.client_secret")}{" "}
            <input name="client_secret" type="password" dir="ltr" value={d.client_secret}
              placeholder={editing ? t("settings.mcp.secret_kept") : ""} onInput={field("client_secret")} />
          </label>
        </>
      )}
      <PairRows label={t("settings.mcp.env")} name="env" pairs={d.env} onChange={(env) => setD({ ...d, env })}
        keyLabel={t("settings.mcp.env_name")} valueLabel={t("settings.mcp.env_value")} keyDir="ltr" valueDir="ltr" />
      <div class="row">
        <button type="submit" class="primary" disabled={busy}>
          {editing ? t("settings.save") : t("settings.mcp.add")}
        </button>
        {editing && (
          <button type="button" onClick={() => onDone("")}>
            {t("settings.cancel")}
          </button>
        )}
      </div>
      {busy && <Loading label={t("settings.mcp.connecting")} />}
    </form>
  );
}

function Tools({ server }: { server: string }) {
  const live = useLive(() => api.get<{ connected: boolean; error?: string; tools?: ToolDetail[] }>(path("/api/mcp", server)), [server]);
  return (
    <Show loaded={live} retry={live.reload}>
      {(d) =>
        !d.connected ? (
          <p class="muted" dir="auto">{d.error}</p>
        ) : (
          <ul class="mcp-tools">
            {(d.tools || []).map((tool) => (
              <li key={tool.name} data-tool={tool.name}>
                <strong dir="ltr">{tool.name}</strong> <span dir="auto">{tool.description}</span>
                {tool.cut && <p class="muted small mcp-cut" role="note">{t("settings.mcp.cut")}</p>}
                <details>
                  <summary>{t("settings.mcp.schema")}</summary>
                  <pre dir="ltr">{JSON.stringify(tool.parameters ?? {}, null, 2)}</pre>
                </details>
              </li>
            ))}
          </ul>
        )
      }
    </Show>
  );
}

function ServerCard({ server, config, reload, onEdit, onNote }: {
  server: ServerState;
  config?: McpConfig;
  reload: () => void;
  onEdit: (c: McpConfig) => void;
  onNote: (s: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState("");
  const base = path("/api/mcp", server.name);
  const act = (label: string, fn: () => Promise<void>) =>
    guarded(async () => {
      setBusy(label);
      try {
        await fn();
      } finally {
        setBusy("");
        reload();
      }
    });
  const remote = config && config.type && config.type !== "stdio";
  // Disconnect is offered only to a server that is connected.
  const connected = /^connected/.test(server.status);
  return (
    <article class="card mcp-server" data-server={server.name} aria-label={server.name}>
      <h2 dir="ltr">{server.name}</h2>
      <p class="status" dir="auto">{server.status}</p>
      {server.tools.length > 0 && (
        <p class="muted" dir="ltr">
          {t("settings.mcp.tools_count", { count: server.tool_count || server.tools.length })}: {server.tools.join(", ")}
        </p>
      )}
      <div class="row">
        <button type="button" class="connect" disabled={!!busy}
          onClick={act("connect", async () => {
            await api.post(base + "/connect");
            onNote("");
          })}>
          {connected ? t("settings.mcp.reconnect") : t("settings.mcp.connect")}
        </button>
        {connected && (
          <button type="button" class="disconnect" disabled={!!busy} onClick={act("disconnect", async () => void (await api.del(base)))}>
            {t("settings.mcp.disconnect")}
          </button>
        )}
        {remote && (
          <button type="button" class="signin" disabled={!!busy}
            onClick={act("signin", async () => {
              const a = await api.post<{ pending?: boolean; auth_url?: string }>(base + "/auth");
              onNote(a?.pending && a.auth_url ? t("settings.mcp.open_to_sign_in", { url: a.auth_url }) : t("settings.mcp.signed_in"));
            })}>
            {t("settings.mcp.sign_in")}
          </button>
        )}
        <button type="button" class="show-tools" aria-expanded={open} onClick={() => setOpen(!open)}>
          {t("settings.mcp.tools")}
        </button>
        {config && (
          <>
            <button type="button" class="edit" onClick={() => onEdit(config)}>{t("settings.edit")}</button>
            <button type="button" class="remove" disabled={!!busy}
              onClick={act("remove", async () => {
                if (!confirm(t("settings.mcp.remove_confirm", { name: server.name }))) return;
                await api.del(path("/api/mcp-configs", server.name));
                onNote(t("settings.mcp.removed", { name: server.name }));
              })}>
              {t("settings.remove")}
            </button>
          </>
        )}
      </div>
      {busy === "signin" && <Loading label={t("settings.mcp.waiting_browser")} />}
      {busy === "connect" && <Loading label={t("settings.mcp.connecting")} />}
      {open && <Tools server={server.name} key={server.status} />}
    </article>
  );
}

export function McpView() {
  const live = useLive(async () => {
    const [configs, status] = await Promise.all([
      api.get<{ configs: McpConfig[] }>("/api/mcp-configs"),
      api.get<{ servers: ServerState[] }>("/api/mcp"),
    ]);
    return { configs: configs?.configs || [], servers: status?.servers || [] };
  }, []);
  const [editing, setEditing] = useState<McpConfig | null>(null);
  const [note, setNote] = useState("");
  useEvents(globalStream(), ["mcp.auth.finished"], (d: any) => {
    setNote(d?.ok ? t("settings.mcp.signed_in") : String(d?.error || d?.status || ""));
    live.reload();
  });
  const done = (text: string) => {
    setEditing(null);
    setNote(text);
    live.reload();
  };
  return (
    <Page id="mcp-view" title={t("settings.mcp.title")}>
      {editing ? (
        <ConfigForm initial={draftOf(editing)} editing={editing.name || ""} onDone={done} key={editing.file} />
      ) : (
        <ConfigForm initial={EMPTY} editing={null} onDone={done} />
      )}
      <Note text={note} />
      <div id="mcp-servers">
        <Show loaded={live} retry={live.reload} empty={t("settings.mcp.empty")}
          isEmpty={(d) => !d.servers.length && !d.configs.length}>
          {(d) => {
            const byName = new Map(d.configs.filter((c) => c.name).map((c) => [c.name!, c]));
            const broken = d.configs.filter((c) => c.error);
            return (
              <>
                {d.servers.map((s) => (
                  <ServerCard server={s} config={byName.get(s.name)} reload={live.reload} onEdit={setEditing} onNote={setNote} key={s.name} />
                ))}
                {broken.map((c) => (
                  <article class="card mcp-broken" key={c.file}>
                    <h2 dir="ltr">{c.file}</h2>
                    <p class="state-error" dir="auto">{c.error}</p>
                  </article>
                ))}
              </>
            );
          }}
        </Show>
      </div>
    </Page>
  );
}
