// The guard's policy file "guard.json": its rules as rows of a table
// (pattern, kind, rule), the names of the environment the model's commands
// get besides the fixed set, and behind "Advanced" the file as written (literal
// secrets masked by the manager), edited as text, checked to be a JSON
// object here and saved whole. The manager checks it as the guard does and
// refuses a file it cannot use, leaving the old one in force; a saved file
// holds from the next act on.
import { useEffect, useMemo, useState } from "preact/hooks";
import { t } from "../i18n";
import { api } from "../api/client";
import { Show, ErrorState } from "../shell/states";
import { useLive } from "../streams/hooks";
import { useDraft } from "../shell/draft";
import { Page, Note } from "./Page";
import { ConfinementStatus } from "./ConfinementStatus";
import { KINDS, RULE_WORDS, readRules, rowProblems, writeRules, type Kind, type RuleRow } from "./guard_rules";

interface GuardFile {
  path: string;
  exists: boolean;
  allow_private_network: boolean;
  model_environment?: string[];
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
  const [check, setCheck] = useState("");
  const save = (ev: Event) => {
    ev.preventDefault();
    setNote("");
    // Checked here first: text that is not a JSON object never leaves the page.
    let doc: unknown;
    try {
      doc = JSON.parse(text);
    } catch (err) {
      setCheck(t("settings.guard.bad_json", { error: (err as Error).message }));
      return;
    }
    if (typeof doc !== "object" || doc === null || Array.isArray(doc)) {
      setCheck(t("settings.guard.not_object"));
      return;
    }
    setCheck("");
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
          aria-invalid={check ? "true" : undefined} aria-describedby={check ? "guard-text-error" : undefined}
          onInput={(e) => { setText((e.target as HTMLTextAreaElement).value); setCheck(""); }} />
      </label>
      {check && <p id="guard-text-error" class="state-error field-error" dir="auto">{check}</p>}
      {error && <ErrorState error={error} />}
      <Note text={note} />
      <button type="submit" class="primary" disabled={busy}>{t("settings.save")}</button>
    </form>
  );
}

// The rules as rows: each row's pattern, its kind (command, path, secret)
// and the rule for it; a secret's row also names it and says whether its
// pattern is the exact text. Saved as the whole file with its other keys.
function Rules({ file, doc, rows: held, reload }: { file: GuardFile; doc: Record<string, unknown>; rows: RuleRow[]; reload: () => void }) {
  const { draft: rows, setDraft: setRows, saved } = useDraft(held);
  const { error, busy, send } = useSending();
  const [note, setNote] = useState("");
  const [shown, setShown] = useState<{ index: number; key: string }[]>([]);
  const change = (i: number, patch: Partial<RuleRow>) => {
    setRows(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
    setShown(shown.filter((p) => p.index !== i));
  };
  const save = (ev: Event) => {
    ev.preventDefault();
    setNote("");
    const problems = rowProblems(rows);
    setShown(problems);
    if (problems.length) return;
    const sent = rows;
    return send(async () => {
      const answer = await api.put<{ notes?: string[] }>("/api/guard", undefined, {
        jsonText: JSON.stringify(writeRules(doc, sent), null, 2),
      });
      saved(sent);
      const notes = answer?.notes || [];
      setNote(notes.length ? t("settings.guard.saved_with_notes", { notes: notes.join("; ") }) : t("settings.guard.saved"));
      reload();
    });
  };
  const word = (kind: Kind, w: string) => t(`settings.guard.word.${kind}.${w}`);
  return (
    <form id="guard-rules-form" class="card" onSubmit={save} aria-labelledby="guard-rules-title">
      <h2 id="guard-rules-title">{t("settings.guard.rules")}</h2>
      {file.problem && (
        <p class="state-error" dir="auto">{t("settings.guard.problem", { problem: file.problem })}</p>
      )}
      {rows.length ? (
        <table id="guard-rules" class="guard-rules">
          <thead>
            <tr>
              <th scope="col">{t("settings.guard.col_pattern")}</th>
              <th scope="col">{t("settings.guard.col_kind")}</th>
              <th scope="col">{t("settings.guard.col_rule")}</th>
              <th scope="col"><span class="sr-only">{t("settings.guard.remove_rule")}</span></th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => {
              const problem = shown.find((p) => p.index === i);
              const errId = `guard-rule-${i}-error`;
              return (
                <tr key={i} class="guard-rule" data-kind={r.kind}>
                  <td>
                    <input name="pattern" dir="ltr" spellcheck={false} value={r.pattern} aria-label={t("settings.guard.col_pattern")}
                      aria-invalid={problem ? "true" : undefined} aria-describedby={problem ? errId : undefined}
                      onInput={(e) => change(i, { pattern: (e.target as HTMLInputElement).value })} />
                    {problem && <p id={errId} class="state-error field-error">{t(problem.key)}</p>}
                  </td>
                  <td>
                    <select name="kind" value={r.kind} aria-label={t("settings.guard.col_kind")}
                      onChange={(e) => {
                        const kind = (e.target as HTMLSelectElement).value as Kind;
                        change(i, { kind, rule: RULE_WORDS[kind][0] });
                      }}>
                      {KINDS.map((k) => <option key={k} value={k}>{t(`settings.guard.kind.${k}`)}</option>)}
                    </select>
                  </td>
                  <td>
                    <select name="rule" value={r.rule} aria-label={t("settings.guard.col_rule")}
                      onChange={(e) => change(i, { rule: (e.target as HTMLSelectElement).value })}>
                      {RULE_WORDS[r.kind].map((w) => <option key={w} value={w}>{word(r.kind, w)}</option>)}
                    </select>
                    {r.kind === "secrets" && (
                      <>
                        <input name="secret_name" dir="auto" value={r.name} placeholder={t("settings.guard.secret_name")}
                          aria-label={t("settings.guard.secret_name")}
                          onInput={(e) => change(i, { name: (e.target as HTMLInputElement).value })} />
                        <label class="check">
                          <input type="checkbox" name="literal" checked={r.literal}
                            onChange={(e) => change(i, { literal: (e.target as HTMLInputElement).checked })} />{" "}
                          {t("settings.guard.literal")}
                        </label>
                      </>
                    )}
                  </td>
                  <td>
                    <button type="button" class="remove-rule" onClick={() => {
                      setRows(rows.filter((_, j) => j !== i));
                      setShown([]);
                    }}>{t("settings.guard.remove_rule")}</button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : (
        <p class="muted" id="guard-no-rules">{t("settings.guard.no_rules")}</p>
      )}
      {error && <ErrorState error={error} />}
      <Note text={note} />
      <div class="row">
        <button type="button" id="guard-add-rule"
          onClick={() => setRows([...rows, { kind: "commands", pattern: "", rule: "ask", name: "", literal: false }])}>
          {t("settings.guard.add_rule")}
        </button>
        <button type="submit" class="primary" disabled={busy}>{t("settings.guard.save_rules")}</button>
      </div>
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

// The names of this manager's environment the model's commands get besides
// the fixed set, one a line, kept in the policy file ("model_environment").
function ModelEnvironment({ file, reload }: { file: GuardFile; reload: () => void }) {
  const stored = (file.model_environment || []).join("\n");
  const { draft: text, setDraft: setText, saved } = useDraft(stored);
  const { error, busy, send } = useSending();
  const [note, setNote] = useState("");
  const save = (ev: Event) => {
    ev.preventDefault();
    setNote("");
    const names = text.split(/\s+/).filter((n) => n !== "");
    return send(async () => {
      await api.put("/api/guard/model-environment", { names });
      // Saved as the list the manager reads back, one name a line: its read
      // again then matches what the draft stands on and leaves the field as
      // typed, instead of putting its text in while the user types on.
      saved(names.join("\n"));
      setNote(t("settings.guard.env_saved"));
      reload();
    });
  };
  return (
    <form id="guard-model-environment" class="card" onSubmit={save} aria-labelledby="guard-env-title">
      <h2 id="guard-env-title">{t("settings.guard.env_title")}</h2>
      <p class="muted" dir="auto">{t("settings.guard.env_about")}</p>
      <label class="block">
        {t("settings.guard.env_names")}
        <textarea id="guard-env-names" name="names" dir="ltr" rows={4} spellcheck={false} value={text}
          onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
      </label>
      {error && <ErrorState error={error} />}
      <Note text={note} />
      <button type="submit" class="primary" disabled={busy}>{t("settings.guard.env_save")}</button>
    </form>
  );
}

function Sections({ file, reload }: { file: GuardFile; reload: () => void }) {
  const read = useMemo(() => readRules(file.text), [file.text]);
  return (
    <>
      {read ? (
        <Rules file={file} doc={read.doc} rows={read.rows} reload={reload} />
      ) : (
        <p class="muted" id="guard-rules-none">{t("settings.guard.rows_unavailable")}</p>
      )}
      <details id="guard-advanced" class="card" open={!read}>
        <summary>{t("settings.guard.advanced")}</summary>
        <Editor file={file} reload={reload} />
      </details>
    </>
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
            <ModelEnvironment file={file} reload={live.reload} />
            <Sections file={file} reload={live.reload} />
          </>
        )}
      </Show>
    </Page>
  );
}
