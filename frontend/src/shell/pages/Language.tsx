// Settings → Language: the interface's language (Persian reads right to
// left).
import { t, lang, LANGS, type Lang } from "../../i18n";
import { chooseLanguage } from "../language";

const NAMES: Record<Lang, string> = { en: "English", fa: "فارسی", zh: "中文" };

export function LanguagePage() {
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="language-title">
      <h1 id="language-title">{t("shell.place.language")}</h1>
      <fieldset class="card">
        <legend>{t("shell.language")}</legend>
        {LANGS.map((l) => (
          <label key={l} lang={l}>
            <input type="radio" name="language" value={l} checked={lang.value === l} onChange={() => chooseLanguage(l)} />{" "}
            {NAMES[l]}
          </label>
        ))}
      </fieldset>
    </main>
  );
}
