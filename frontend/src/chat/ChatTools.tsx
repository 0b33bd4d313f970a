// What a chat offers beyond the conversation: turning it into a skill or
// improving an installed skill from it (the proposal lives here until it is
// applied), and the results of subagents waiting for review (accept merges
// them; a rejection with feedback sends a new subagent).
import { signal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import { api, path } from "../api/client";
import { t } from "../i18n";
import { guarded } from "../shell/alert";
import { globalStream } from "../streams/hub";
import { useEvents } from "../streams/hooks";
import { answering } from "../settings/store";

export const chatSession = signal<string | null>(null);
// The open session could not be read ("Session not found"): nothing here
// can work on it.
export const chatUnreadable = signal(false);

function modelKeys(): Record<string, string> {
  const a = answering.value;
  return a ? { provider_id: a.provider.id, model_id: a.model_id } : {};
}

interface SkillProposal {
  skill: string;
  current_version?: string;
  new_version?: string;
  summary?: string;
  skl_md: string;
  setup_md?: string | null;
}

function MakeSkill({ sid, done }: { sid: string; done: () => void }) {
  const [name, setName] = useState("");
  const [target, setTarget] = useState("");
  const [instructions, setInstructions] = useState("");
  const [generalize, setGeneralize] = useState(true);
  return (
    <form class="skill-form" onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      await api.post(path("/api/sessions", sid) + "/make-skill",
        { source_session_id: sid, target, name, instructions, generalize, ...modelKeys() });
      done();
    })}>
      <label>{t("chat.skill.name")} <input id="skill-name" dir="auto" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} /></label>
      <label>{t("chat.skill.target")} <input dir="auto" value={target} onInput={(e) => setTarget((e.target as HTMLInputElement).value)} /></label>
      <label>{t("chat.skill.instructions")} <textarea dir="auto" rows={2} value={instructions} onInput={(e) => setInstructions((e.target as HTMLTextAreaElement).value)} /></label>
      <label><input type="checkbox" checked={generalize} onChange={(e) => setGeneralize((e.target as HTMLInputElement).checked)} /> {t("chat.skill.generalize")}</label>
      <button type="submit" class="primary">{t("chat.skill.make")}</button>
    </form>
  );
}

function ImproveSkill({ sid, done }: { sid: string; done: () => void }) {
  const [skills, setSkills] = useState<string[]>([]);
  const [skill, setSkill] = useState("");
  const [focus, setFocus] = useState("");
  const [proposal, setProposal] = useState<SkillProposal | null>(null);
  useEffect(() => {
    api.get<any>("/api/skills").then((data) => {
      const list = Array.isArray(data) ? data : Array.isArray(data?.skills) ? data.skills : [];
      setSkills(list.map((s: any) => (typeof s === "string" ? s : s?.name)).filter(Boolean));
    }).catch(() => setSkills([]));
  }, []);
  if (proposal)
    return (
      <form class="skill-form" onSubmit={guarded(async (ev: Event) => {
        ev.preventDefault();
        const body: Record<string, string> = { skl_md: proposal.skl_md };
        if (typeof proposal.setup_md === "string") body.setup_md = proposal.setup_md;
        await api.post(path("/api/skills", proposal.skill) + "/apply-update", body);
        done();
      })}>
        <p dir="auto">{t("chat.skill.versions", { from: proposal.current_version || "—", to: proposal.new_version || "—" })}</p>
        {proposal.summary && <p class="muted" dir="auto">{proposal.summary}</p>}
        <label>SKILL.md <textarea id="skill-md" dir="ltr" rows={12} value={proposal.skl_md}
          onInput={(e) => setProposal({ ...proposal, skl_md: (e.target as HTMLTextAreaElement).value })} /></label>
        {typeof proposal.setup_md === "string" && (
          <label>setup.md <textarea dir="ltr" rows={6} value={proposal.setup_md}
            onInput={(e) => setProposal({ ...proposal, setup_md: (e.target as HTMLTextAreaElement).value })} /></label>
        )}
        <div class="row">
          <button type="submit" class="primary">{t("chat.skill.apply")}</button>
          <button type="button" onClick={() => setProposal(null)}>{t("chat.skill.discard")}</button>
        </div>
      </form>
    );
  return (
    <form class="skill-form" onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      if (!skill.trim()) return;
      const answer = await api.post<any>(path("/api/sessions", sid, "skills", skill.trim()) + "/propose-update", { focus, ...modelKeys() });
      setProposal({ ...answer, skill: answer?.skill || skill.trim() });
    })}>
      <label>{t("chat.skill.which")} <input dir="ltr" list="skill-names" value={skill} onInput={(e) => setSkill((e.target as HTMLInputElement).value)} /></label>
      <datalist id="skill-names">{skills.map((s) => <option value={s} />)}</datalist>
      <label>{t("chat.skill.focus")} <input dir="auto" value={focus} onInput={(e) => setFocus((e.target as HTMLInputElement).value)} /></label>
      <button type="submit" class="primary">{t("chat.skill.propose")}</button>
    </form>
  );
}

export function SkillTools() {
  const sid = chatSession.value;
  const [open, setOpen] = useState<"" | "make" | "improve">("");
  if (!sid || chatUnreadable.value) return null;
  return (
    <div class="skill-tools">
      <button type="button" id="make-skill" aria-expanded={open === "make"} onClick={() => setOpen(open === "make" ? "" : "make")}>{t("chat.skill.make_title")}</button>
      <button type="button" id="improve-skill" aria-expanded={open === "improve"} onClick={() => setOpen(open === "improve" ? "" : "improve")}>{t("chat.skill.improve_title")}</button>
      {open === "make" && <MakeSkill sid={sid} done={() => setOpen("")} />}
      {open === "improve" && <ImproveSkill sid={sid} done={() => setOpen("")} />}
    </div>
  );
}

interface SubagentProposal {
  id: string;
  task?: string;
  agent?: string;
  parent_session?: string;
  branch?: string;
  answer?: string;
  diff_summary?: string;
  status?: string;
  error?: string;
  created_at?: string;
}

function ProposalItem({ p, reload }: { p: SubagentProposal; reload: () => void }) {
  const [feedback, setFeedback] = useState("");
  const ready = p.status === "ready";
  return (
    <li class={"proposal status-" + (p.status || "")} data-id={p.id}>
      <p dir="auto"><strong>{p.task || p.id}</strong> <span class="badge">{p.status}</span>{p.branch && <code dir="ltr"> {p.branch}</code>}</p>
      {p.answer && <p dir="auto">{p.answer}</p>}
      {p.diff_summary && <pre dir="ltr" class="output">{p.diff_summary}</pre>}
      {p.error && <p class="error" dir="auto">{p.error}</p>}
      {ready && (
        <form onSubmit={guarded(async (ev: Event) => {
          ev.preventDefault();
          await api.post(path("/api/subagents/proposals", p.id) + "/reject", { feedback });
          reload();
        })}>
          <button type="button" class="primary" onClick={guarded(async () => {
            await api.post(path("/api/subagents/proposals", p.id) + "/accept");
            reload();
          })}>{t("chat.proposal.accept")}</button>
          <label class="sr-only" for={"feedback-" + p.id}>{t("chat.proposal.feedback")}</label>
          <input id={"feedback-" + p.id} dir="auto" placeholder={t("chat.proposal.feedback")} value={feedback}
            onInput={(e) => setFeedback((e.target as HTMLInputElement).value)} />
          <button type="submit">{t("chat.proposal.reject")}</button>
        </form>
      )}
    </li>
  );
}

// Subagent results of the open chat; there is no event for them, so they
// are read again when a chat goes idle and after every action.
export function Proposals() {
  const sid = chatSession.value;
  const [list, setList] = useState<SubagentProposal[]>([]);
  const reload = () => {
    api.get<any>("/api/subagents/proposals").then((data) => {
      const all: SubagentProposal[] = Array.isArray(data) ? data : Array.isArray(data?.proposals) ? data.proposals : [];
      setList(all.filter((p) => p && p.parent_session === sid)
        .sort((a, b) => String(b.created_at || "").localeCompare(String(a.created_at || ""))));
    }).catch(() => setList([]));
  };
  // After the chat itself has been read and drawn.
  useEffect(() => {
    const timer = setTimeout(reload, 1000);
    return () => clearTimeout(timer);
  }, [sid]);
  useEvents(globalStream(), ["session.idle"], reload);
  if (!sid || !list.length) return null;
  return (
    <details class="proposals" open={list.some((p) => p.status === "ready")}>
      <summary>{t("chat.proposal.title", { count: list.length })}</summary>
      <ul>{list.map((p) => <ProposalItem key={p.id} p={p} reload={reload} />)}</ul>
    </details>
  );
}
