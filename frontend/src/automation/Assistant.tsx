// The workflow assistant: the user says in plain words what should happen,
// the assistant answers and proposes a whole graph with the result of its
// own check. Nothing is stored until the user takes the graph into the
// designer and saves or publishes it there.
import { useState } from "preact/hooks";
import { api } from "../api/client";
import { t } from "../i18n";
import type { Workflow } from "./model";
import { workspacePath } from "./store";

interface Answer {
  reply: string;
  workflow: Workflow | null;
  errors: string[];
  description: string;
  verified: boolean;
  attempts: number;
}

interface Said {
  role: "user" | "assistant";
  content: string;
}

// The assistant reads the last twelve messages only; the rest stay on
// screen.
const KEPT = 12;

export function Assistant({ wid, wf, onUse }: { wid: string; wf: Workflow; onUse: (wf: Workflow) => void }) {
  const [said, setSaid] = useState<Said[]>([]);
  const [text, setText] = useState("");
  const [answer, setAnswer] = useState<Answer | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const send = async (ev: Event) => {
    ev.preventDefault();
    const content = text.trim();
    if (!content || busy) return;
    if (!wid) return setError(t("automation.need_workspace"));
    const next: Said[] = [...said, { role: "user", content }];
    setSaid(next);
    setText("");
    setBusy(true);
    setError("");
    try {
      const got = await api.post<Answer>(workspacePath(wid, "workflows-assistant"), {
        messages: next.slice(-KEPT),
        ...(wf.nodes.length ? { workflow: wf } : {}),
      });
      setAnswer(got);
      setSaid([...next, { role: "assistant", content: got.reply }]);
    } catch (err) {
      setError((err as Error).message);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="card wf-assistant" aria-labelledby="wf-assistant-title">
      <h2 id="wf-assistant-title">{t("automation.assistant")}</h2>
      <ol id="wf-assistant-log" class="wf-assistant-log" aria-live="polite">
        {said.map((m, i) => (
          <li key={i} class={"said-" + m.role} dir="auto">{m.content}</li>
        ))}
      </ol>
      {busy && <p role="status" class="muted">{t("automation.assistant_busy")}</p>}
      {error && <p role="alert" class="state-error" dir="auto">{error}</p>}
      {answer?.workflow && (
        <div id="wf-proposal" class="wf-proposal" data-verified={String(answer.verified)}>
          <p dir="auto">
            {t("automation.proposal", { name: answer.workflow.name || answer.workflow.id, count: answer.workflow.nodes.length })}
          </p>
          {answer.description && <p class="muted" dir="auto">{answer.description}</p>}
          {!answer.verified && (
            <div role="alert" class="state-error">
              <p>{t("automation.not_verified", { attempts: answer.attempts })}</p>
              <ul>{answer.errors.map((e) => <li dir="auto" key={e}>{e}</li>)}</ul>
            </div>
          )}
          <button type="button" id="wf-proposal-use" onClick={() => onUse(answer.workflow!)}>{t("automation.proposal_use")}</button>
        </div>
      )}
      <form onSubmit={send}>
        <textarea id="wf-assistant-input" dir="auto" rows={3} value={text} placeholder={t("automation.assistant_hint")}
          aria-label={t("automation.assistant_hint")} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
        <button type="submit" class="primary" disabled={busy}>{t("automation.assistant_send")}</button>
      </form>
    </section>
  );
}
