// The language reaches the manager: its progress notes, prompts and the
// Secretary follow the account's language, which is kept by the manager
// (signed out too). A choice made here is sent there; a page that has
// never chosen takes the manager's.
import { api } from "../api/client";
import { setLang, savedLang, LANGS, type Lang } from "../i18n";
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

// At start: the manager and the page agree on one language. False when the
// manager could not be read (the page keeps its language then).
export async function syncLanguage(): Promise<boolean> {
  let theirs: string | undefined;
  try {
    theirs = (await api.get<LanguageAnswer>("/api/pelunox/status")).language;
  } catch {
    return false;
  }
  const mine = savedLang();
  if (!mine) {
    if (theirs && (LANGS as string[]).includes(theirs)) await setLang(theirs as Lang);
    return true;
  }
  // The saved choice, not the language shown: a choice made while this read
  // was on its way is saved at once but shown only once its table arrives.
  if (theirs !== mine) await send(mine);
  return true;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// syncLanguage until the manager has answered it, a second, then two, up to
// ten apart: a page opened while the manager was starting or too busy to
// answer still takes its language once it does.
export async function startLanguageSync(wait: (ms: number) => Promise<void> = pause) {
  for (let ms = 1000; !(await syncLanguage()); ms = Math.min(ms * 2, 10000)) await wait(ms);
}
