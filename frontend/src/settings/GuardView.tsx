// The guard's policy file "guard.json": shown as written (literal secrets
// masked by the manager), edited as text and saved whole. The manager
// checks it as the guard does and refuses a file it cannot use, leaving the
// old one in force; a saved file holds from the next act on.
import { useEffect, useState } from "preact/hooks";
import { t } from "../i18n";
import { api } from "../api/client";
import { Show, ErrorState } from "../shell/states";
import { useLive } from "../streams/hooks";
import { useDraft } from "../shell/draft";
import { Page, Note } from "./Page";
import { ConfinementStatus } from "./ConfinementStatus";

interface GuardFile {
  path: string;
  exists: boolean;
  allow_private_network: boolean;
  text: string | null;
  problem: string | null;
}

// One change sent at a time: whether it is under way and why the last one
// failed.
function useSending() {
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const send = async (work: () => Promise<void>) => {
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (err) {
      setError((err as Error).message);
    } finally {
      setBusy(false);
    }
  };
  return { error, busy, send };
}

function Editor({ file, reload }: { file: GuardFile; reload: () => void }) {
  const { draft: text, setDraft: setText, saved } = useDraft(file.text ?? "");
  const { error, busy, send } = useSending();
  const [note, setNote] = useState("");
  const save = (ev: Event) => {
    ev.preventDefault();
    setNote("");
    return send(async () => {
      const answer = await api.put<{ notes?: string[] }>("/api/guard", undefined, { jsonText: text });
      saved(text);
      const notes = answer?.notes || [];
      setNote(notes.length ? t("settings.guard.saved_with_notes", { notes: notes.join("; ") }) : t("settings.guard.saved"));
      reload();
    });
  };
  return (
    <form id="guard-form" class="card" onSubmit={save}>
      <p class="muted" dir="ltr">{file.path}</p>
      {file.problem && (
        <p class="state-error" role="alert" dir="auto">{t("settings.guard.problem", { problem: file.problem })}</p>
      )}
      {file.text === null && <p class="muted">{t("settings.guard.not_json")}</p>}
      <label class="block">
        {t("settings.guard.text")}
        <textarea id="guard-text" name="text" dir="ltr" rows={18} spellcheck={false} value={text}
          onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
      </label>
      {error && <ErrorState error={error} />}
      <Note text={note} />
      <button type="submit" class="primary" disabled={busy}>{t("settings.save")}</button>
    </form>
  );
}

// The switch for the model's reach to this machine and the private
// network, kept in the policy file ("allow_private_network").
function PrivateNetwork({ file, reload }: { file: GuardFile; reload: () => void }) {
  const { error, busy, send } = useSending();
  // Shown as asked at once; the file's value again once it is read back.
  const stored = file.allow_private_network !== false;
  const [on, setOn] = useState(stored);
  useEffect(() => setOn(stored), [stored]);
  const change = (allowed: boolean) => {
    setOn(allowed);
    return send(async () => {
      try {
        await api.put("/api/guard/private-network", { allowed });
      } catch (err) {
        setOn(stored);
        throw err;
      }
      reload();
    });
  };
  return (
    <div id="guard-private-network" class="card">
      <label class="check">
        <input type="checkbox" name="allow_private_network" checked={on}
          disabled={busy} onChange={(e) => change((e.target as HTMLInputElement).checked)} />{" "}
        {t("settings.guard.private_network")}
      </label>
      {error && <ErrorState error={error} />}
    </div>
  );
}

export function GuardView() {
  const live = useLive(() => api.get<GuardFile>("/api/guard"), []);
  return (
    <Page id="guard-view" title={t("settings.guard.title")}>
      <p class="muted">{t("settings.guard.about")}</p>
      <ConfinementStatus />
      <Show loaded={live} retry={live.reload}>
        {(file) => (
          <>
            {!file.exists && <p class="state-empty muted">{t("settings.guard.empty")}</p>}
            <PrivateNetwork file={file} reload={live.reload} />
            <Editor file={file} reload={live.reload} />
          </>
        )}
      </Show>
    </Page>
  );
}
