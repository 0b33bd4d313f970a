// The problem report: a subject, a description and an optional session,
// with the interface's own record, a copy of the page and the backend's
// stream attached. Signed out, the manager keeps the report locally.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api } from "../../api/client";
import { ErrorState } from "../states";
import { record } from "../capture";

export function ReportPage() {
  const [subject, setSubject] = useState("");
  const [description, setDescription] = useState("");
  const [session, setSession] = useState("");
  const [busy, setBusy] = useState(false);
  // The chats to pick from, newest first as the manager lists them.
  const [sessions, setSessions] = useState<{ id: string; title?: string }[]>([]);
  useEffect(() => {
    api.get<{ id: string; title?: string }[]>("/api/sessions").then((l) => setSessions(Array.isArray(l) ? l : []), () => setSessions([]));
  }, []);
  const [error, setError] = useState("");
  const [done, setDone] = useState<{ message?: string; saved_dir?: string; queued?: boolean } | null>(null);
  const submit = async (ev: Event) => {
    ev.preventDefault();
    setError("");
    setDone(null);
    setBusy(true);
    try {
      const form = new FormData();
      form.append("subject", subject.trim());
      form.append("description", description);
      if (session.trim()) form.append("session_id", session.trim());
      form.append("stream", new Blob([record.map((r) => JSON.stringify(r)).join("\n")], { type: "application/jsonl" }), "stream.jsonl");
      form.append("rendered", new Blob([document.documentElement.outerHTML], { type: "text/html" }), "rendered.html");
      try {
        const backend = await fetch("/api/debug/stream-capture");
        if (backend.ok) form.append("backend_stream", await backend.blob(), "backend-stream.jsonl");
      } catch {
        // The report goes without the backend's stream.
      }
      setDone(await api.post("/api/reports", undefined, { form }));
    } catch (err) {
      setError((err as Error).message);
    } finally {
      setBusy(false);
    }
  };
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="report-title">
      <h1 id="report-title">{t("shell.report.title")}</h1>
      <form class="card" onSubmit={submit}>
        <label>
          {t("shell.report.subject")}
          <input id="report-subject" dir="auto" value={subject} onInput={(e) => setSubject((e.target as HTMLInputElement).value)} />
        </label>
        <label>
          {t("shell.report.description")}
          <textarea id="report-description" dir="auto" rows={6} value={description}
            onInput={(e) => setDescription((e.target as HTMLTextAreaElement).value)} />
        </label>
        <label>
          {t("shell.report.session")}
          <select id="report-session" value={session} onChange={(e) => setSession((e.target as HTMLSelectElement).value)}>
            <option value="">{t("shell.report.no_session")}</option>
            {sessions.map((x) => <option key={x.id} value={x.id} dir="auto">{x.title || x.id}</option>)}
          </select>
        </label>
        <button type="submit" class="primary" disabled={busy}>
          {t("shell.report.send")}
        </button>
      </form>
      {error && <ErrorState error={error} />}
      {done && (
        <p class="notice" role="status" dir="auto">
          {done.message || t("shell.report.sent")}
          {done.saved_dir && <code dir="ltr"> {done.saved_dir}</code>}
        </p>
      )}
    </main>
  );
}
