// The Secretary's status as every screen of the group sees it: read by
// HTTP, changed by the global stream's events, read again where the
// manager sends no event (a sign-in or a learning run ending) and, while
// one runs, every few seconds.
import { useEffect, useState } from "preact/hooks";
import { api, path } from "../api/client";
import { epoch } from "../api/company";
import { globalStream } from "../streams/hub";
import { useEvents, useLive } from "../streams/hooks";
import { applyEvent, reread, waitingQuestion, type Live, type Status } from "./model";

const SHOWN = [
  "secretary.updated", "secretary.logged_out", "secretary.login_progress", "secretary.pipeline_started",
  "secretary.manager_pairing_started", "secretary.manager_paired", "question.asked", "question.replied",
  "question.rejected", "session.idle", "skill.installed", "channels.updated",
];
// After these the status object itself has changed.
const REREAD = new Set([
  "secretary.updated", "secretary.logged_out", "secretary.pipeline_started", "secretary.manager_pairing_started",
  "secretary.manager_paired", "session.idle", "skill.installed", "channels.updated",
]);
const POLL_MS = 3000;

function busy(s: Status): boolean {
  return s.apps.some((a) => a.status === "logging_in" || a.status === "awaiting_code" ||
    a.pipeline === "analyzing" || a.pipeline === "training" || a.pipeline === "wiring");
}

export function useSecretary() {
  const loaded = useLive(() => api.get<Status>("/api/secretary/status"), [epoch.value]);
  const [live, setLive] = useState<Live | null>(null);
  useEffect(() => {
    if (loaded.state === "live") setLive((old) => reread(old, loaded.data));
  }, [loaded.state === "live" ? loaded.data : null]);
  useEvents(globalStream(), SHOWN, (data, type) => {
    setLive((old) => (old ? applyEvent(old, type, data) : old));
    if (REREAD.has(type)) loaded.reload();
  });
  // A sign-in chat that asked before this page listened: its question is
  // read from the chat.
  const asking = live
    ? Object.entries(live.signIns).filter(([, s]) => s.session_id && !s.question).map(([id, s]) => `${id}=${s.session_id}`).join(",")
    : "";
  useEffect(() => {
    for (const entry of asking ? asking.split(",") : []) {
      const [id, sid] = entry.split("=");
      api.get(path("/api/sessions", sid)).then(
        (view) => {
          const question = waitingQuestion(view, sid);
          if (question)
            setLive((old) => old && old.signIns[id] && !old.signIns[id].question
              ? { ...old, signIns: { ...old.signIns, [id]: { ...old.signIns[id], question } } }
              : old);
        },
        () => {},  // the chat is gone: the status says how the sign-in ended
      );
    }
  }, [asking, loaded.state === "live" ? loaded.data : null]);
  const running = !!live && busy(live.status);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => loaded.reload(), POLL_MS);
    return () => clearInterval(timer);
  }, [running]);
  // Answers that carry the status after a change ("secretary") apply it at once.
  const take = (answer: any) => {
    if (answer && typeof answer === "object" && answer.secretary && typeof answer.secretary === "object")
      setLive((old) => reread(old, answer.secretary as Status));
    else loaded.reload();
  };
  return { loaded, live, setLive, take, reload: loaded.reload };
}
