// Reset: the normal one keeps the sign-in and the providers, the full one
// removes the account too. After the answer the manager restarts: the page
// waits until the new one answers, then starts afresh.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { api } from "../../api/client";
import { ErrorState } from "../states";

const POLL_MS = 1000;

export async function waitForHealth(pollMs = POLL_MS, sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))) {
  // The old manager may still answer for a moment; the new one waits 4 s
  // before it takes the port. First the old one must be gone.
  for (let seen = 0; seen < 10; seen++) {
    try {
      await api.get("/api/health");
    } catch {
      break;
    }
    await sleep(pollMs);
  }
  for (;;) {
    try {
      await api.get("/api/health");
      return;
    } catch {
      await sleep(pollMs);
    }
  }
}

export function ResetPage() {
  const [full, setFull] = useState(false);
  const [phase, setPhase] = useState<"idle" | "asking" | "restarting">("idle");
  const [message, setMessage] = useState("");
  const [error, setError] = useState("");
  const reset = async (ev: Event) => {
    ev.preventDefault();
    if (!confirm(t(full ? "shell.reset.confirm_full" : "shell.reset.confirm"))) return;
    setError("");
    setPhase("asking");
    try {
      const answer = await api.post<{ message?: string }>("/api/reset", { confirm: true, remove_account: full });
      setMessage(answer?.message || "");
      setPhase("restarting");
      await waitForHealth();
      location.hash = "#/";
      location.reload();
    } catch (err) {
      setError((err as Error).message);
      setPhase("idle");
    }
  };
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="reset-title">
      <h1 id="reset-title">{t("shell.reset.title")}</h1>
      <form class="card" onSubmit={reset}>
        <fieldset>
          <legend>{t("shell.reset.choose")}</legend>
          <label>
            <input type="radio" name="reset-kind" checked={!full} onChange={() => setFull(false)} />{" "}
            {t("shell.reset.normal")}
          </label>
          <label>
            <input type="radio" name="reset-kind" checked={full} onChange={() => setFull(true)} /> {t("shell.reset.full")}
          </label>
        </fieldset>
        <button type="submit" class="danger" disabled={phase !== "idle"}>
          {t("shell.reset.do")}
        </button>
      </form>
      {message && <p class="notice" role="status" dir="auto">{message}</p>}
      {phase === "restarting" && <p role="status" aria-busy="true">{t("shell.reset.restarting")}</p>}
      {error && <ErrorState error={error} />}
    </main>
  );
}
