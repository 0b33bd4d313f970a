// Remote access: the relay this installation connects through (on this
// machine, on an own server deployed over SSH, or the maker's), this
// installation's share with its requests and connections, and the shares
// of others, one of which the whole interface can switch to.
import { useEffect, useState } from "preact/hooks";
import { api, path } from "../api/client";
import { t } from "../i18n";
import { formatDateTime } from "../i18n/format";
import { guarded, showAlert } from "../shell/alert";
import { leaveRemote, readRemote, remote } from "../shell/platform";
import { useDraft } from "../shell/draft";
import { Empty, Show } from "../shell/states";
import { globalStream } from "../streams/hub";
import { useEvents, useLive } from "../streams/hooks";
import { epoch } from "../api/company";
import { connectionService, grantedBefore, requestLabel, shareLabel, type Bridge, type Share } from "./remote";

const SHARE_EVENTS = [
  "bridge.share.request", "bridge.share.pending", "bridge.share.granted", "bridge.share.denied",
  "bridge.share.disconnected", "bridge.share.connections", "bridge.share.request_closed", "bridge.share.resumed",
];

function num(v: string, fallback: number) {
  const n = Number(v);
  return Number.isInteger(n) && n >= 0 && n <= 65535 ? n : fallback;
}

function RelayForm({ bridge, saved }: { bridge: Bridge; saved: () => void }) {
  const { draft: f, setDraft: setF, saved: took } = useDraft({
    mode: bridge.mode === "remote" ? "remote" : "local",
    local_port: String(bridge.local_port ?? 8788),
    host: bridge.remote?.host || "",
    ssh_user: bridge.remote?.ssh_user || "",
    ssh_port: String(bridge.remote?.ssh_port || 22),
    bridge_port: String(bridge.remote?.bridge_port ?? 8788),
    service: bridge.service || "",
    device_name: bridge.device_name || "",
  });
  const field = (key: keyof typeof f, label: string, dir: "ltr" | "auto" = "ltr") => (
    <label class="field">{t(label)}
      <input name={key} dir={dir} value={f[key]} onInput={(e) => setF({ ...f, [key]: (e.target as HTMLInputElement).value })} /></label>
  );
  const submit = guarded(async (e: Event) => {
    e.preventDefault();
    await api.put("/api/settings/bridge", {
      mode: f.mode, local_port: num(f.local_port, 8788), host: f.host.trim(), ssh_user: f.ssh_user.trim(),
      ssh_port: num(f.ssh_port, 22), bridge_port: num(f.bridge_port, 8788), service: f.service.trim(),
      device_name: f.device_name.trim(),
    });
    took(f);
    showAlert("");
    saved();
  });
  return (
    <form class="relay-form" onSubmit={submit}>
      <fieldset><legend>{t("secretary.remote.mode")}</legend>
        {["local", "remote"].map((m) => (
          <label key={m}><input type="radio" name="mode" value={m} checked={f.mode === m} onChange={() => setF({ ...f, mode: m })} /> {t(`secretary.remote.mode.${m}`)}</label>
        ))}
      </fieldset>
      {f.mode === "local" ? field("local_port", "secretary.remote.local_port") : (
        <>
          {field("host", "secretary.remote.host")}
          {field("bridge_port", "secretary.remote.bridge_port")}
          {field("ssh_user", "secretary.remote.ssh_user")}
          {field("ssh_port", "secretary.remote.ssh_port")}
        </>
      )}
      {field("service", "secretary.remote.service")}
      {field("device_name", "secretary.remote.device", "auto")}
      <button type="submit">{t("secretary.remote.save")}</button>
    </form>
  );
}

function Deploy({ bridge, done }: { bridge: Bridge; done: () => void }) {
  const [f, setF] = useState({ host: bridge.remote?.host || "", ssh_user: bridge.remote?.ssh_user || "root", ssh_port: String(bridge.remote?.ssh_port || 22), bridge_port: String(bridge.remote?.bridge_port || 8788) });
  const [password, setPassword] = useState("");
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState("");
  const submit = guarded(async (e: Event) => {
    e.preventDefault();
    setRunning(true);
    setResult("");
    try {
      const answer = await api.post<{ message?: string }>("/api/settings/bridge/deploy", {
        host: f.host.trim(), ssh_user: f.ssh_user.trim(), ssh_password: password,
        ssh_port: num(f.ssh_port, 22), bridge_port: num(f.bridge_port, 8788),
      });
      setResult(answer?.message || t("secretary.remote.deployed"));
    } finally {
      // The password is used once: it leaves the page with the request.
      setPassword("");
      setRunning(false);
      done();
    }
  });
  const field = (key: keyof typeof f, label: string) => (
    <label class="field">{t(label)}<input name={"deploy_" + key} dir="ltr" value={f[key]} onInput={(e) => setF({ ...f, [key]: (e.target as HTMLInputElement).value })} /></label>
  );
  return (
    <details class="deploy">
      <summary>{t("secretary.remote.deploy")}</summary>
      <form onSubmit={submit}>
        {field("host", "secretary.remote.host")}
        {field("ssh_user", "secretary.remote.ssh_user")}
        {field("ssh_port", "secretary.remote.ssh_port")}
        {field("bridge_port", "secretary.remote.bridge_port")}
        <label class="field">{t("secretary.remote.ssh_password")}
          <input name="ssh_password" type="password" autoComplete="off" value={password} onInput={(e) => setPassword((e.target as HTMLInputElement).value)} /></label>
        <button type="submit" disabled={running} aria-busy={running}>{t("secretary.remote.deploy_go")}</button>
        {running && <p role="status" class="muted">{t("secretary.remote.deploying")}</p>}
        {result && <p role="status" dir="auto">{result}</p>}
      </form>
    </details>
  );
}

export function RemoteView() {
  const bridge = useLive(() => api.get<Bridge>("/api/settings/bridge"), [epoch.value]);
  const shares = useLive(() => api.get<{ connected: boolean; shares: Share[] }>("/api/bridge/shares"), [epoch.value]);
  const [connections, setConnections] = useState<Record<string, unknown>[] | null>(null);
  const [outcome, setOutcome] = useState("");
  const [key, setKey] = useState("");
  const [share, setShare] = useState<{ enabled: boolean; name: string } | null>(null);
  const readConnections = async () => {
    try {
      const a = await api.get<{ connections: Record<string, unknown>[] }>("/api/bridge/share/connections");
      setConnections(Array.isArray(a?.connections) ? a.connections : []);
    } catch (err) {
      showAlert((err as Error).message);
    }
  };
  useEffect(() => {
    readConnections();
  }, [epoch.value]);
  useEffect(() => {
    if (bridge.state === "live") setShare({ enabled: !!bridge.data.share?.enabled, name: bridge.data.share?.name || "" });
  }, [bridge.state === "live" ? JSON.stringify(bridge.data.share) : ""]);
  useEvents(globalStream(), SHARE_EVENTS, (data, type) => {
    if (type === "bridge.share.granted") {
      setOutcome(t("secretary.remote.granted"));
      // A granted share is this installation's remote from now on.
      readRemote();
    } else if (type === "bridge.share.denied") {
      const reason = data && typeof data.reason === "string" ? `: ${data.reason}` : "";
      setOutcome(t("secretary.remote.denied", { reason }));
    } else if (type === "bridge.share.disconnected") {
      setOutcome(t("secretary.remote.ended"));
      readRemote();
    } else if (type === "bridge.share.resumed") {
      // The share may have come back under another name.
      readRemote();
    } else if (type === "bridge.share.connections" && data && Array.isArray(data.connections)) {
      setConnections(data.connections);
      return;
    }
    bridge.reload();
    shares.reload();
    readConnections();
  });
  const reloadAll = () => {
    bridge.reload();
    shares.reload();
    readConnections();
  };
  const saveShare = guarded(async (e: Event) => {
    e.preventDefault();
    if (!share) return;
    await api.put("/api/settings/bridge/share", { enabled: share.enabled, name: share.name.trim() });
    showAlert("");
    bridge.reload();
  });
  const answer = (id: string, approved: boolean) =>
    guarded(async () => {
      await api.post(path("/api/bridge/share/connect", id), { approved });
      bridge.reload();
    });
  const end = (service: string) =>
    guarded(async () => {
      await api.post("/api/bridge/share/disconnect", { requester_service: service });
      readConnections();
    });
  const ask = guarded(async (e: Event) => {
    e.preventDefault();
    setOutcome("");
    await api.post("/api/bridge/share/connect", { share_key: key });
    setKey("");
    setOutcome(t("secretary.remote.asked"));
  });
  const use = (service: string) =>
    guarded(async () => {
      await api.post("/api/remote/activate", { service });
      await readRemote();
    });
  const r = remote.value;
  return (
    <main id="main" tabIndex={-1} class="page remote-access" aria-labelledby="remote-title">
      <h1 id="remote-title">{t("secretary.remote.title")}</h1>
      <Show loaded={bridge} retry={bridge.reload}>
        {(b) => (
          <>
            <section class="card relay" aria-label={t("secretary.remote.relay")}>
              <h2>{t("secretary.remote.relay")}</h2>
              <p class="relay-state" role="status" data-connected={String(!!b.connected)}>
                {t("secretary.remote.state", { state: b.connected ? t("secretary.remote.connected") : b.connecting ? t("secretary.remote.connecting") : t("secretary.remote.not_connected") })}
              </p>
              <p class="muted" dir="ltr">{t("secretary.remote.ids", { system: b.system_id || "", instance: b.instance_id || "" })}</p>
              {b.remote?.deployed && <p class="muted">{t("secretary.remote.deployed")}</p>}
              {b.remote?.last_error && <p role="alert" dir="auto">{t("secretary.remote.last_error", { error: b.remote.last_error })}</p>}
              <p class="muted">{b.binary ? <RelayProgram path={String(typeof b.binary === "string" ? b.binary : JSON.stringify(b.binary))} /> : t("secretary.remote.no_binary")}</p>
              <RelayForm bridge={b} saved={reloadAll} />
              <Deploy bridge={b} done={() => bridge.reload()} />
              <h3>{t("secretary.remote.maker")}</h3>
              <p class="muted">{t("secretary.remote.maker_state", {
                enabled: b.pelunox?.enabled ? t("secretary.remote.maker_on") : t("secretary.remote.maker_off"),
                signed: b.pelunox?.logged_in ? t("secretary.remote.signed_in") : t("secretary.remote.signed_out"),
              })}</p>
              {b.pelunox?.last_error && <p role="alert" dir="auto">{t("secretary.remote.last_error", { error: b.pelunox.last_error })}</p>}
              <div class="row">
                <button type="button" onClick={guarded(async () => { await api.post("/api/settings/bridge/pelunox/grant"); showAlert(""); bridge.reload(); })}>{t("secretary.remote.grant")}</button>
                {b.pelunox?.enabled && <button type="button" onClick={guarded(async () => { await api.post("/api/settings/bridge/pelunox/revoke"); bridge.reload(); })}>{t("secretary.remote.revoke")}</button>}
              </div>
            </section>

            <section class="card own-share" aria-label={t("secretary.remote.share")}>
              <h2>{t("secretary.remote.share")}</h2>
              {share && (
                <form class="share-form" onSubmit={saveShare}>
                  <label class="check"><input type="checkbox" name="share_enabled" checked={share.enabled} onChange={(e) => setShare({ ...share, enabled: (e.target as HTMLInputElement).checked })} /> {t("secretary.remote.share_enabled")}</label>
                  <label class="field">{t("secretary.remote.share_name")}<input name="share_name" dir="auto" value={share.name} onInput={(e) => setShare({ ...share, name: (e.target as HTMLInputElement).value })} /></label>
                  <button type="submit">{t("secretary.remote.share_save")}</button>
                </form>
              )}
              {b.share?.enabled && b.share.key && (
                <p>{t("secretary.remote.share_key")}: <code class="share-key" dir="ltr">{b.share.key}</code></p>
              )}
              <h3>{t("secretary.remote.pending")}</h3>
              {b.share?.pending_requests?.length ? (
                <ul class="pending">
                  {b.share.pending_requests.map((p) => (
                    <li key={String(p.request_id)} data-request={String(p.request_id)}>
                      <span dir="auto">{t("secretary.remote.request_from", { name: requestLabel(p) })}</span>{" "}
                      {grantedBefore(p) && (
                        <span class="granted-before" dir="auto">
                          {t("secretary.remote.granted_before", { when: formatDateTime(grantedBefore(p)!.at) })}
                        </span>
                      )}{" "}
                      <button type="button" class="primary" onClick={answer(String(p.request_id), true)}>{t("secretary.remote.approve")}</button>{" "}
                      <button type="button" onClick={answer(String(p.request_id), false)}>{t("secretary.remote.deny")}</button>
                    </li>
                  ))}
                </ul>
              ) : <Empty>{t("secretary.remote.no_pending")}</Empty>}
              <h3>{t("secretary.remote.connections")}</h3>
              {connections === null ? null : connections.length ? (
                <ul class="connections">
                  {connections.map((c, i) => (
                    <li key={i} data-service={connectionService(c)}>
                      <span dir="auto">{requestLabel(c)}</span>{" "}
                      <button type="button" onClick={end(connectionService(c))}>{t("secretary.remote.end")}</button>
                    </li>
                  ))}
                </ul>
              ) : <Empty>{t("secretary.remote.no_connections")}</Empty>}
            </section>
          </>
        )}
      </Show>

      <section class="card other-shares" aria-label={t("secretary.remote.others")}>
        <h2>{t("secretary.remote.others")}</h2>
        {outcome && <p class="share-outcome" role="status">{outcome}</p>}
        <form class="connect-form row" onSubmit={ask}>
          <label>{t("secretary.remote.key")} <input name="share_key" dir="ltr" value={key} onInput={(e) => setKey((e.target as HTMLInputElement).value)} /></label>
          <button type="submit">{t("secretary.remote.connect")}</button>
        </form>
        {r.active && <button type="button" id="remote-leave" onClick={guarded(leaveRemote)}>{t("secretary.remote.leave")}</button>}
        <Show loaded={shares} retry={shares.reload} empty={t("secretary.remote.no_shares")} isEmpty={(s) => !s.shares?.length}>
          {(s) => (
            <>
              {!s.connected && <p class="muted">{t("secretary.remote.stale")}</p>}
              <ul class="shares">
                {s.shares.map((sh, i) => (
                  <li key={i} data-service={sh.service}>
                    <span dir="auto">{shareLabel(sh)}</span>{" "}
                    {r.active && r.service === sh.service ? (
                      <span class="badge">{t("secretary.remote.active")}</span>
                    ) : (
                      <button type="button" class="use-share" onClick={use(sh.service || "")}>{t("secretary.remote.use")}</button>
                    )}
                  </li>
                ))}
              </ul>
            </>
          )}
        </Show>
      </section>
    </main>
  );
}

// The relay program's path is shown as the file name it is, left to right and
// with its own digits, inside the sentence of the reader's language.
function RelayProgram({ path }: { path: string }) {
  const [before, after = ""] = t("secretary.remote.binary", { path: "\u0001" }).split("\u0001");
  return (
    <>
      {before}
      <code dir="ltr">{path}</code>
      {after}
    </>
  );
}
