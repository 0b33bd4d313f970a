// The frame of a settings page: the page landmark and its heading.
import type { ComponentChildren } from "preact";

export function Page({ id, title, children }: { id: string; title: string; children: ComponentChildren }) {
  return (
    <main id="main" tabIndex={-1} class="page">
      <section id={id} class="settings-page" aria-labelledby={id + "-title"}>
        <h1 id={id + "-title"}>{title}</h1>
        {children}
      </section>
    </main>
  );
}

// A short sentence of the page's own about the last action ("Saved.").
export function Note({ text }: { text: string }) {
  return text ? (
    <p class="muted" role="status" dir="auto">
      {text}
    </p>
  ) : null;
}
