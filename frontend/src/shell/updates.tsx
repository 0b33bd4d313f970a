// Updates in the desktop window: a check at start, a notice with the new
// version and its notes, the install with its progress (a fraction 0..1 in
// the window's "update://progress" events). The web role has no updates.
import { signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { t } from "../i18n";
import { invoke, isDesktop, onWindowEvent } from "../desktop/bridge";

interface UpdateInfo {
  available?: boolean;
  version?: string;
  notes?: string;
  status?: string;
}
interface Progress {
  phase?: string;
  downloaded?: number;
  total?: number;
  percent?: number;
}

const info = signal<UpdateInfo | null>(null);
const progress = signal<Progress | null>(null);
const failure = signal("");
const dismissed = signal(false);

export function UpdateNotice() {
  useEffect(() => {
    if (!isDesktop()) return;
    invoke<UpdateInfo>("check_for_update_startup", {})
      .then((u) => (info.value = u))
      .catch(() => {});
    return onWindowEvent("update://progress", (p) => (progress.value = p || null));
  }, []);
  if (!isDesktop() || dismissed.value) return null;
  const u = info.value;
  if (!u?.available && !failure.value) return null;
  const p = progress.value;
  const install = async () => {
    failure.value = "";
    try {
      const answer = await invoke<{ status?: string }>("install_update", { download: true });
      if (answer?.status && answer.status !== "installed") failure.value = answer.status;
    } catch (err) {
      failure.value = (err as Error).message;
      progress.value = null;
    }
  };
  return (
    <div id="update-notice" class="banner update" role="status">
      {u?.available && <span>{t("shell.update.available", { version: u.version || "" })}</span>}
      {u?.notes && (
        <details>
          <summary>{t("shell.update.notes")}</summary>
          <p dir="auto">{u.notes}</p>
        </details>
      )}
      {p ? (
        <span>
          {t("shell.update.phase." + (p.phase || "downloading"))}{" "}
          {typeof p.percent === "number" && (
            <progress max={1} value={p.percent} aria-label={t("shell.update.progress")} />
          )}
        </span>
      ) : (
        u?.available && (
          <button type="button" onClick={install}>
            {t("shell.update.install")}
          </button>
        )
      )}
      {failure.value && <span class="error" dir="auto">{failure.value}</span>}
      <button type="button" class="icon" aria-label={t("shell.dismiss")} onClick={() => (dismissed.value = true)}>
        ×
      </button>
    </div>
  );
}
