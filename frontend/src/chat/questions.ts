// Questions the agents wait on in chats other than the open one, counted on
// the Chats entry from anywhere in the interface. Nothing is replayed after
// a reconnect, so the count starts over then (the chats show their own).
import { signal } from "@preact/signals";
import { globalStream } from "../streams/hub";

// Request id -> the session whose agent asked.
export const questionsWaiting = signal<Map<string, string>>(new Map());

function update(fn: (s: Map<string, string>) => void) {
  const next = new Map(questionsWaiting.value);
  fn(next);
  questionsWaiting.value = next;
}

let started = false;
// `openSession` names the chat on screen, whose own questions it shows.
export function watchQuestions(openSession: () => string | null) {
  if (started) return;
  started = true;
  const g = globalStream();
  g.acquire();
  g.on("question.asked", (d) => {
    if (d && typeof d.request_id === "string" && d.session_id !== openSession()) update((s) => s.set(d.request_id, String(d.session_id)));
  });
  for (const type of ["question.replied", "question.rejected"])
    g.on(type, (d) => d && update((s) => s.delete(d.request_id)));
  g.reconnects.subscribe(() => update((s) => s.clear()));
}
