// The model requests' limits on the providers page: how long a provider
// may take to begin its answer and to finish it, and how often and for how
// long a failed request is tried again. A value that cannot be kept is
// named beside its field and nothing is sent; a refusal of the manager is
// shown in the form, which keeps what was typed.
import { useState } from "preact/hooks";
import { t } from "../i18n";
import { api } from "../api/client";
import { useDraft } from "../shell/draft";
import { Show } from "../shell/states";
import { useLive } from "../streams/hooks";
import { Note } from "./Page";
import { LIMITS, limitsBody, type LimitKey, type ProviderLimits } from "./limits";

const ROUTE = "/api/settings/providers";

function asTexts(limits: ProviderLimits): Record<LimitKey, string> {
  const out = {} as Record<LimitKey, string>;
  for (const { key } of LIMITS) out[key] = String(limits[key]);
  return out;
}

function LimitsForm({ read, take }: { read: ProviderLimits; take: (now: ProviderLimits) => void }) {
  const { draft, setDraft, saved } = useDraft(asTexts(read));
  const [bad, setBad] = useState<LimitKey | null>(null);
  const [refusal, setRefusal] = useState("");
  const [note, setNote] = useState("");
  const submit = async (ev: Event) => {
    ev.preventDefault();
    setNote("");
    setRefusal("");
    const { body, bad: unreadable } = limitsBody(read, draft);
    setBad(unreadable);
    if (unreadable) return;
    if (!Object.keys(body).length) {
      setNote(t("settings.sections.unchanged"));
      return;
    }
    try {
      const now = await api.patch<ProviderLimits>(ROUTE, body);
      const texts = asTexts(now);
      setDraft(texts);
      saved(texts);
      take(now);
      setNote(t("settings.saved"));
    } catch (err) {
      setRefusal((err as Error)?.message || String(err));
    }
  };
  return (
    <form id="provider-limits" class="card" noValidate onSubmit={submit}>
      <h2>{t("settings.limits.title")}</h2>
      <p class="muted">{t("settings.limits.about")}</p>
      {LIMITS.map(({ key, max, unit }) => {
        const id = "limit-" + key;
        const problem = bad === key;
        return (
          <div class="limit" key={key}>
            <label for={id}>{t("settings.limits." + key)}</label>{" "}
            <input id={id} name={key} inputMode="numeric" dir="ltr" size={7} value={draft[key]}
              aria-invalid={problem} aria-describedby={id + "-unit" + (problem ? " " + id + "-problem" : "")}
              onInput={(e) => {
                setDraft({ ...draft, [key]: (e.target as HTMLInputElement).value });
                if (problem) setBad(null);
              }} />{" "}
            <span id={id + "-unit"} class="muted">{t("settings.limits.unit." + unit)}</span>
            {problem && (
              <p id={id + "-problem"} class="state-error" role="alert">
                {t(unit === "seconds" ? "settings.limits.bad_seconds" : "settings.limits.bad_times", { max })}
              </p>
            )}
          </div>
        );
      })}
      {refusal && <p class="state-error" role="alert" dir="auto">{refusal}</p>}
      <div class="row">
        <button type="submit" class="primary">{t("settings.save")}</button>
      </div>
      <Note text={note} />
    </form>
  );
}

export function ProviderLimitsForm() {
  const live = useLive(() => api.get<ProviderLimits>(ROUTE), []);
  return (
    <Show loaded={live} retry={live.reload}>
      {(read) => <LimitsForm read={read} take={live.set} />}
    </Show>
  );
}
