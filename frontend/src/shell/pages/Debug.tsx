// The debug capture: its size, a download of the recorded stream, clearing
// it, and adding the interface's own record to it. The debug settings are
// shown read-only (this build refuses changes).
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { formatNumber, formatSize } from "../../i18n/format";
import { api } from "../../api/client";
import { useLive } from "../../streams/hooks";
import { Show, ErrorState } from "../states";
import { record } from "../capture";

interface Stats {
  path?: string;
  lines?: number;
  bytes?: number;
}

export function DebugPage() {
  const stats = useLive(() => api.get<Stats>("/api/debug/stream-capture/stats"), []);
  const settings = useLive(() => api.get<Record<string, unknown>>("/api/settings/debug"), []);
  const [error, setError] = useState("");
  const act = (fn: () => Promise<unknown>) => async () => {
    setError("");
    try {
      await fn();
      await stats.reload();
    } catch (err) {
      setError((err as Error).message);
    }
  };
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="debug-title">
      <h1 id="debug-title">{t("shell.debug.title")}</h1>
      <section class="card" aria-label={t("shell.debug.capture")}>
        <Show loaded={stats} retry={stats.reload}>
          {(s) => (
            <dl class="facts">
              <dt>{t("shell.debug.path")}</dt>
              <dd dir="ltr">{s.path || "—"}</dd>
              <dt>{t("shell.debug.lines")}</dt>
              <dd id="debug-lines">{formatNumber(s.lines ?? 0)}</dd>
              <dt>{t("shell.debug.bytes")}</dt>
              <dd>{formatSize(s.bytes ?? 0)}</dd>
            </dl>
          )}
        </Show>
        <div class="row">
          <a class="button" href="/api/debug/stream-capture" download="pelunox-stream.jsonl">
            {t("shell.debug.download")}
          </a>
          <button type="button" id="debug-add" onClick={act(() =>
            Promise.all(record.map((r) => api.post("/api/debug/stream-capture", r))))}>
            {t("shell.debug.add")}
          </button>
          <button type="button" id="debug-clear" onClick={act(() => api.del("/api/debug/stream-capture"))}>
            {t("shell.debug.clear")}
          </button>
        </div>
        {error && <ErrorState error={error} />}
      </section>
      <section class="card" aria-label={t("shell.debug.settings")}>
        <h2>{t("shell.debug.settings")}</h2>
        <Show loaded={settings} retry={settings.reload}>
          {(s) => <pre dir="ltr">{JSON.stringify(s, null, 2)}</pre>}
        </Show>
      </section>
    </main>
  );
}
