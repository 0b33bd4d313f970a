// The four states every screen shows: loading while the first read runs,
// the server's own text (in the page's language where it knows it) with
// a retry on error, a sentence when there is
// nothing yet, and the screen itself once live.
import type { ComponentChildren } from "preact";
import { t } from "../i18n";
import { managerText } from "../i18n/manager";
import type { Loaded } from "../streams/hooks";

export function Loading({ label }: { label?: string }) {
  return (
    <p class="state-loading muted" role="status" aria-busy="true">
      {label || t("shell.loading")}
    </p>
  );
}

export function ErrorState({ error, retry }: { error: string; retry?: () => void }) {
  return (
    <div class="state-error" role="alert">
      <p dir="auto">{managerText(error)}</p>
      {retry && (
        <button type="button" onClick={retry}>
          {t("shell.retry")}
        </button>
      )}
    </div>
  );
}

export function Empty({ children }: { children: ComponentChildren }) {
  return <p class="state-empty muted">{children}</p>;
}

// Draws `loaded` in its state; `live` draws the data.
export function Show<T>({
  loaded,
  retry,
  empty,
  isEmpty,
  children,
}: {
  loaded: Loaded<T>;
  retry?: () => void;
  empty?: ComponentChildren;
  isEmpty?: (data: T) => boolean;
  children: (data: T) => ComponentChildren;
}) {
  if (loaded.state === "loading" && loaded.data === undefined) return <Loading />;
  if (loaded.state === "error") return <ErrorState error={loaded.error} retry={retry} />;
  const data = loaded.data as T;
  if (empty !== undefined && isEmpty?.(data)) return <Empty>{empty}</Empty>;
  return <>{children(data)}</>;
}

// A place the server's own texts name, kept in the navigation until its
// screens arrive.
export function Reserved({ title }: { title: string }) {
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="reserved-title">
      <h1 id="reserved-title">{t(title)}</h1>
      <Empty>{t("shell.reserved")}</Empty>
    </main>
  );
}
