// A screen whose code could not be fetched: while the manager cannot be
// reached the page says so in a sentence, and once it answers again the
// page loads afresh (the browser keeps a failed module fetch, and after an
// update the old file names are gone, so only a new load brings the
// screen). A fetch that fails while the manager answers is shown as it is.
import { useEffect } from "preact/hooks";
import { t } from "../i18n";
import { ErrorState } from "./states";

const FETCH_FAILED = /dynamically imported module|Importing a module script failed|error loading dynamically imported module|Failed to fetch/i;
const RELOADED = "pelunox.chunk-reload";
// Between two checks of the manager.
export const CHECK_MS = 2000;

export function isChunkFailure(message: string): boolean {
  return FETCH_FAILED.test(message);
}

async function managerAnswers(): Promise<boolean> {
  try {
    return (await fetch("/api/health", { cache: "no-store" })).ok;
  } catch {
    return false;
  }
}

// A load made for this failure a moment ago that failed again: no second.
function reloadedJustNow(): boolean {
  try {
    const at = Number(sessionStorage.getItem(RELOADED) || 0);
    return Date.now() - at < 15000;
  } catch {
    return false;
  }
}

function reloadNow() {
  try {
    sessionStorage.setItem(RELOADED, String(Date.now()));
  } catch {
    // Without storage the guard above cannot hold: load once all the same.
  }
  window.location.reload();
}

export function ChunkError({ error, retry }: { error: string; retry: () => void }) {
  const chunk = isChunkFailure(error);
  const stuck = chunk && reloadedJustNow();
  useEffect(() => {
    if (!chunk || stuck) return;
    let stopped = false;
    let timer = 0;
    const check = async () => {
      window.clearTimeout(timer);
      if (stopped) return;
      if (await managerAnswers()) {
        if (!stopped) reloadNow();
        return;
      }
      timer = window.setTimeout(check, CHECK_MS);
    };
    timer = window.setTimeout(check, CHECK_MS);
    window.addEventListener("online", check);
    return () => {
      stopped = true;
      window.clearTimeout(timer);
      window.removeEventListener("online", check);
    };
  }, [chunk, stuck]);
  if (chunk && !stuck) return <ErrorState error={t("shell.chunk_unreachable")} retry={retry} />;
  return <ErrorState error={error} retry={retry} />;
}
