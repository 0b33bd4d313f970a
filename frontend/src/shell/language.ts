// The language reaches the manager: its progress notes, prompts and the
// Secretary follow the account's language, which is kept by the manager
// (signed out too). A choice made here is sent there; a page that has
// never chosen takes the manager's.
import { api } from "../api/client";
import { lang, setLang, savedLang, LANGS, type Lang } from "../i18n";
import { showAlert } from "./alert";

interface LanguageAnswer {
  ok?: boolean;
  language?: string;
}

async function send(l: Lang) {
  try {
    await api.post<LanguageAnswer>("/api/pelunox/language", { language: l });
  } catch (err) {
    showAlert((err as Error)?.message || String(err));
  }
}

// The switch and Settings → Language.
export async function chooseLanguage(l: Lang) {
  await Promise.all([setLang(l), send(l)]);
}

// At start: the manager and the page agree on one language.
export async function syncLanguage() {
  let theirs: string | undefined;
  try {
    theirs = (await api.get<LanguageAnswer>("/api/pelunox/status")).language;
  } catch {
    return;
  }
  const mine = savedLang();
  if (!mine) {
    if (theirs && (LANGS as string[]).includes(theirs)) await setLang(theirs as Lang);
    return;
  }
  if (theirs !== mine) await send(lang.value);
}
