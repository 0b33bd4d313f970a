// Plugins of the installation: install from an address, an archive path or
// a folder; setup (its log shown), start and stop the service, enable or
// disable, uninstall. Every action answers "ok"; a failure is its sentence.
import { useState } from "preact/hooks";
import { t } from "../i18n";
import { api, path } from "../api/client";
import { guarded, showAlert } from "../shell/alert";
import { Show, Loading } from "../shell/states";
import { useLive } from "../streams/hooks";
import { Page, Note } from "./Page";

interface Plugin {
  name: string;
  title?: string;
  version?: string;
  description?: string;
  runtime?: string;
  components?: Record<string, number>;
  api_alias?: string;
  tools?: string[];
  nodes?: string[];
  connectors?: string[];
  status?: { enabled?: boolean; setup_done?: boolean; running?: boolean; port?: number; last_error?: string };
}

// A script plugin's host ends a moment after the stop is answered, and no
// event says when: read the list again for a few seconds until it is.
async function stopped(name: string) {
  for (let i = 0; i < 25; i++) {
    const list = await api.get<{ plugins: Plugin[] }>("/api/plugins");
    if (!list?.plugins?.find((p) => p.name === name)?.status?.running) return;
    await new Promise((r) => setTimeout(r, 200));
  }
}

function PluginCard({ plugin, reload }: { plugin: Plugin; reload: () => void }) {
  const [busy, setBusy] = useState("");
  const [log, setLog] = useState<string | null>(null);
  const base = path("/api/plugins", plugin.name);
  const s = plugin.status || {};
  const act = (label: string, fn: () => Promise<void>) =>
    guarded(async () => {
      setBusy(label);
      try {
        await fn();
        showAlert("");
      } finally {
        setBusy("");
        reload();
      }
    });
  const counts = Object.entries(plugin.components || {}).filter(([, n]) => n);
  return (
    <article class="card plugin" data-plugin={plugin.name} aria-label={plugin.title || plugin.name}>
      <h2 dir="auto">{plugin.title || plugin.name} <span class="muted">{plugin.version}</span></h2>
      <p dir="auto">{plugin.description}</p>
      <p class="status">
        <span class="badge runtime">{plugin.runtime}</span>{" "}
        <span class={"badge " + (s.enabled ? "on" : "off")}>{s.enabled ? t("settings.plugins.enabled") : t("settings.plugins.disabled")}</span>{" "}
        {s.running && <span class="badge running">{t("settings.plugins.running", { port: s.port ?? 0 })}</span>}{" "}
        {s.setup_done && <span class="badge">{t("settings.plugins.set_up")}</span>}
      </p>
      {s.last_error && <p class="state-error" dir="auto">{s.last_error}</p>}
      {(counts.length > 0 || plugin.tools?.length || plugin.nodes?.length || plugin.connectors?.length) && (
        <p class="muted" dir="ltr">
          {[
            ...counts.map(([k, n]) => `${k}: ${n}`),
            plugin.tools?.length ? t("settings.plugins.tools", { list: plugin.tools.join(", ") }) : "",
            plugin.nodes?.length ? t("settings.plugins.nodes", { list: plugin.nodes.join(", ") }) : "",
            plugin.connectors?.length ? t("settings.plugins.connectors", { list: plugin.connectors.join(", ") }) : "",
          ].filter(Boolean).join(" · ")}
        </p>
      )}
      <div class="row">
        <button type="button" class="setup" disabled={!!busy}
          onClick={act("setup", async () => {
            const a = await api.post<{ log?: string }>(base + "/setup");
            setLog(a?.log ?? "");
          })}>
          {t("settings.plugins.setup")}
        </button>
        {s.running ? (
          <button type="button" class="stop" disabled={!!busy}
            onClick={act("stop", async () => {
              await api.post(base + "/stop");
              await stopped(plugin.name);
            })}>
            {t("settings.plugins.stop")}
          </button>
        ) : (
          <button type="button" class="start" disabled={!!busy || plugin.runtime === "none"}
            onClick={act("start", async () => void (await api.post(base + "/start")))}>
            {t("settings.plugins.start")}
          </button>
        )}
        <label>
          <input type="checkbox" class="enabled" checked={!!s.enabled} disabled={!!busy}
            onChange={(e) => act("enabled", async () => void (await api.post(base + "/enabled", { enabled: (e.target as HTMLInputElement).checked })))()} />{" "}
          {t("settings.plugins.enable")}
        </label>
        <button type="button" class="uninstall" disabled={!!busy}
          onClick={act("uninstall", async () => {
            if (!confirm(t("settings.plugins.uninstall_confirm", { name: plugin.name }))) return;
            await api.post(base + "/uninstall");
          })}>
          {t("settings.plugins.uninstall")}
        </button>
      </div>
      {busy === "setup" && <Loading label={t("settings.plugins.setting_up")} />}
      {busy === "start" && <Loading label={t("settings.plugins.starting")} />}
      {log !== null && <pre class="setup-log" dir="ltr">{log}</pre>}
    </article>
  );
}

export function PluginsView() {
  const live = useLive(() => api.get<{ plugins: Plugin[] }>("/api/plugins"), []);
  const [source, setSource] = useState("");
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState("");
  const install = guarded(async (ev: Event) => {
    ev.preventDefault();
    setBusy(true);
    try {
      // An empty source gets the manager's own sentence.
      const a = await api.post<{ name?: string }>("/api/plugins/install", { source: source.trim() });
      setSource("");
      showAlert("");
      setNote(t("settings.plugins.installed", { name: a?.name || "" }));
      live.reload();
    } finally {
      setBusy(false);
    }
  });
  return (
    <Page id="plugins-view" title={t("settings.plugins.title")}>
      <form id="plugin-install" class="card" onSubmit={install}>
        <label>
          {t("settings.plugins.source")}{" "}
          <input name="source" dir="ltr" value={source} placeholder={t("settings.plugins.source_hint")}
            onInput={(e) => setSource((e.target as HTMLInputElement).value)} />
        </label>
        <button type="submit" class="primary" disabled={busy}>{t("settings.plugins.install")}</button>
        {busy && <Loading label={t("settings.plugins.installing")} />}
      </form>
      <Note text={note} />
      <Show loaded={live} retry={live.reload} empty={t("settings.plugins.empty")} isEmpty={(d) => !d?.plugins?.length}>
        {(d) => <div id="plugins">{d.plugins.map((p) => <PluginCard plugin={p} reload={live.reload} key={p.name} />)}</div>}
      </Show>
    </Page>
  );
}
