// The "Add Web App" wizard: what the app is, how it signs in, what it is
// for; the password goes to the manager once and is never shown again.
import { useState } from "preact/hooks";
import { api } from "../api/client";
import { t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { go } from "../shell/router";
import { addAppBody, type AppForm } from "./model";

const START: AppForm = { name: "", url: "", auth: "protected", login_mode: "user", usage: "social", username: "", password: "", refresh_minutes: "" };

function Choice({ name, value, options, set }: { name: keyof AppForm; value: string; options: string[]; set: (v: string) => void }) {
  return (
    <div class="choices">
      {options.map((o) => (
        <label key={o}>
          <input type="radio" name={name} value={o} checked={value === o} onChange={() => set(o)} />{" "}
          {t(`secretary.wizard.${name === "login_mode" ? "mode" : name}.${o}`)}
        </label>
      ))}
    </div>
  );
}

export function WizardView() {
  const [form, setForm] = useState<AppForm>(START);
  const [step, setStep] = useState(1);
  const [sending, setSending] = useState(false);
  const set = (key: keyof AppForm) => (v: string) => setForm({ ...form, [key]: v });
  const text = (key: keyof AppForm, type = "text", dir: "ltr" | "auto" = "ltr") => (
    <input name={key} type={type} dir={dir} value={form[key]} onInput={(e) => set(key)((e.target as HTMLInputElement).value)} />
  );
  const next = (e: Event) => {
    e.preventDefault();
    if (step < 3) setStep(step + 1);
    else submit();
  };
  const submit = guarded(async () => {
    const body = addAppBody(form);
    if ("invalid" in body) throw new Error(t("secretary.wizard.refresh_bad"));
    setSending(true);
    try {
      await api.post("/api/secretary/apps", body);
    } finally {
      setSending(false);
    }
    showAlert("");
    setForm(START);
    go("/secretary/web-apps");
  });
  return (
    <main id="main" tabIndex={-1} class="page secretary-wizard" aria-labelledby="wizard-title">
      <h1 id="wizard-title">{t("secretary.wizard.title")}</h1>
      <p class="muted">{t("secretary.wizard.step", { n: step })}</p>
      <form class="card" onSubmit={next} data-step={step}>
        {step === 1 && (
          <>
            <label class="field">{t("secretary.wizard.name")}{text("name", "text", "auto")}</label>
            <label class="field">{t("secretary.wizard.url")}{text("url", "url")}</label>
          </>
        )}
        {step === 2 && (
          <>
            <fieldset><legend>{t("secretary.wizard.auth")}</legend>
              <Choice name="auth" value={form.auth} options={["protected", "public"]} set={set("auth")} /></fieldset>
            {form.auth === "protected" && (
              <fieldset><legend>{t("secretary.wizard.mode")}</legend>
                <Choice name="login_mode" value={form.login_mode} options={["user", "otp", "credentials"]} set={set("login_mode")} /></fieldset>
            )}
            {form.auth === "protected" && form.login_mode === "credentials" && (
              <>
                <label class="field">{t("secretary.wizard.username")}{text("username")}</label>
                <label class="field">{t("secretary.wizard.password")}
                  <input name="password" type="password" autoComplete="new-password" value={form.password}
                    onInput={(e) => set("password")((e.target as HTMLInputElement).value)} /></label>
                <p class="muted">{t("secretary.wizard.password_note")}</p>
              </>
            )}
          </>
        )}
        {step === 3 && (
          <>
            <fieldset><legend>{t("secretary.wizard.usage")}</legend>
              <Choice name="usage" value={form.usage} options={["social", "work"]} set={set("usage")} /></fieldset>
            <label class="field">{t("secretary.wizard.refresh")}{text("refresh_minutes", "text")}</label>
          </>
        )}
        <div class="row">
          {step > 1 && <button type="button" onClick={() => setStep(step - 1)}>{t("secretary.wizard.back")}</button>}
          <button type="submit" class="primary" disabled={sending} aria-busy={sending}>
            {step < 3 ? t("secretary.wizard.next") : t("secretary.wizard.add")}
          </button>
        </div>
      </form>
    </main>
  );
}
