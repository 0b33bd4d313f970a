// Whether the model's commands run confined on this machine and what that
// covers, part by part: the folders hidden from them, the ports closed to
// them, where they may write (the folders listed), their temporary folders
// and their environment, the desktop's bus and display, the Unix sockets of
// the user's session, the capabilities and signals, the programs judged
// where they run (what else keeps the refused ones from running, how rules
// on arguments hold, and what a rule cannot promise), and how the model's
// processes are ended. Where a part does not
// hold it says why; where the folders or ports are open the guard asks
// about every command naming them.
// Below, that the API answers only the user's credential.
import { lang, t } from "../i18n";
import { digits } from "../i18n/format";
import { managerText } from "../i18n/manager";
import { api } from "../api/client";
import { Show } from "../shell/states";
import { useLive } from "../streams/hooks";

interface Confinement {
  active: boolean;
  files: boolean;
  network: boolean;
  landlock_abi: number;
  hidden: string[];
  kept?: string[];
  ports: number[];
  port_range?: [number, number];
  reason: string;
  files_reason?: string;
  network_reason?: string;
  files_how?: string;
  writes?: boolean;
  writes_reason?: string;
  writable?: string[];
  temp?: "session" | "tmpdir" | "";
  desktop?: boolean;
  desktop_reason?: string;
  exec?: boolean;
  exec_reason?: string;
  ends?: "namespace" | "session" | "";
  refused_by?: "landlock" | "bind" | "";
  arguments?: boolean;
  sockets?: "gate" | "";
  capabilities?: "namespace" | "dropped" | "";
  signals?: "landlock" | "gate" | "";
}

// The parts that hold or say why not, in the order shown.
const PARTS = ["files", "network", "writes", "desktop", "exec"] as const;

export function ConfinementStatus() {
  const live = useLive(() => api.get<Confinement>("/api/guard/confinement"), []);
  return (
    <div id="guard-confinement" class="card">
      <h2>{t("settings.confinement.title")}</h2>
      <Show loaded={live} retry={live.reload}>
        {(c) => (
          <>
            <p id="guard-confinement-state" class={c.active ? "" : "state-error"} role="status" dir="auto">
              {c.active
                ? t("settings.confinement.active", { abi: digits(String(c.landlock_abi)) })
                : t("settings.confinement.inactive", { reason: managerText(c.reason) })}
            </p>
            <ul>
              {PARTS.map((part) => (
                <li id={`guard-confinement-${part}`} key={part} dir="auto">
                  {c[part]
                    ? t(`settings.confinement.${part}_on`)
                    : t(`settings.confinement.${part}_off_why`, { reason: managerText(c[`${part}_reason`] || c.reason) })}
                </li>
              ))}
              {c.exec && (
                <li id="guard-confinement-refused" dir="auto">
                  {t(
                    c.refused_by === "landlock"
                      ? "settings.confinement.refused_landlock"
                      : c.refused_by === "bind"
                        ? "settings.confinement.refused_bind"
                        : "settings.confinement.refused_judge",
                  )}
                </li>
              )}
              {c.exec && (
                <li id="guard-confinement-arguments" dir="auto">
                  {t(c.arguments ? "settings.confinement.arguments_on" : "settings.confinement.arguments_off")}
                </li>
              )}
              <li id="guard-confinement-sockets" dir="auto">
                {t(c.sockets === "gate" ? "settings.confinement.sockets_gate" : "settings.confinement.sockets_none")}
              </li>
              <li id="guard-confinement-capabilities" dir="auto">
                {t(
                  c.capabilities === "namespace"
                    ? "settings.confinement.capabilities_namespace"
                    : c.capabilities === "dropped"
                      ? "settings.confinement.capabilities_dropped"
                      : "settings.confinement.capabilities_none",
                )}
              </li>
              <li id="guard-confinement-signals" dir="auto">
                {t(
                  c.signals === "landlock"
                    ? "settings.confinement.signals_landlock"
                    : c.signals === "gate"
                      ? "settings.confinement.signals_gate"
                      : "settings.confinement.signals_none",
                )}
              </li>
              {c.exec && (
                <li id="guard-confinement-rules-limit" dir="auto">
                  {t("settings.confinement.rules_limit")}
                </li>
              )}
              <li id="guard-confinement-temp" dir="auto">
                {t(
                  c.temp === "session"
                    ? "settings.confinement.temp_session"
                    : c.temp === "tmpdir"
                      ? "settings.confinement.temp_tmpdir"
                      : "settings.confinement.temp_shared",
                )}
              </li>
              <li id="guard-confinement-environment" dir="auto">{t("settings.confinement.environment")}</li>
              <li id="guard-confinement-ends" dir="auto">
                {t(
                  c.ends === "namespace"
                    ? "settings.confinement.ends_namespace"
                    : c.ends === "session"
                      ? "settings.confinement.ends_session"
                      : "settings.confinement.ends_none",
                )}
              </li>
            </ul>
            {c.files && c.files_how && <p id="guard-confinement-how" class="muted" dir="auto">{managerText(c.files_how)}</p>}
            {c.writes && (c.writable || []).length > 0 && (
              <>
                <p class="muted">{t("settings.confinement.writable")}</p>
                <ul id="guard-confinement-writable">
                  {(c.writable || []).map((w) => <li key={w} dir="ltr">{w}</li>)}
                </ul>
              </>
            )}
            {c.hidden.length > 0 && (
              <>
                <p class="muted">{t(c.files ? "settings.confinement.hidden" : "settings.confinement.not_hidden")}</p>
                <ul id="guard-confinement-hidden">
                  {c.hidden.map((h) => <li key={h} dir="ltr">{h}</li>)}
                </ul>
              </>
            )}
            {c.files && (c.kept || []).length > 0 && (
              <>
                <p class="muted">{t("settings.confinement.kept")}</p>
                <ul id="guard-confinement-kept">
                  {(c.kept || []).map((k) => <li key={k} dir="ltr">{k}</li>)}
                </ul>
              </>
            )}
            {(c.ports.length > 0 || c.port_range) && (
              <p id="guard-confinement-ports" class="muted">
                {t(c.network ? "settings.confinement.ports" : "settings.confinement.open_ports", {
                  ports: c.ports.map((p) => digits(String(p))).join(lang.value === "fa" ? "، " : ", "),
                })}
                {c.port_range &&
                  " " +
                    t("settings.confinement.port_range", {
                      first: digits(String(c.port_range[0])),
                      last: digits(String(c.port_range[1])),
                    })}
              </p>
            )}
          </>
        )}
      </Show>
      <p id="guard-credential" class="muted" dir="auto">
        {t("settings.confinement.credential", { file: "~/.config/pelunox/api.token" })}
      </p>
    </div>
  );
}
