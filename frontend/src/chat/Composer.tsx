// What a message is sent with besides its text: the agent and mode, the
// model and its reasoning effort, memory on or off, the command policy,
// attachments (text files read here, pictures as data URLs kept inside the
// manager's body limit) and voice input through the transcription route.
import { signal } from "@preact/signals";
import { useRef, useState } from "preact/hooks";
import { api, BODY_LIMIT } from "../api/client";
import { canvasEncoder, fitImage } from "../api/images";
import { lookup, t } from "../i18n";
import { guarded } from "../shell/alert";
import { answering, enabledModels, providers, setChoice } from "../settings/store";

export interface Attachment {
  kind: "image" | "file";
  name: string;
  mime: string;
  dataUrl?: string;
  content?: string;
}

const MODES = ["build", "plan", "debug", "auto"];
const POLICIES = ["allow", "ask", "deny"];

export const options = {
  agent: signal("build"),
  mode: signal("build"),
  effort: signal(""),
  memory: signal(true),
  guard: signal("allow"),
  attachments: signal<Attachment[]>([]),
};

// Read when the picker is first used: opening a chat has more urgent reads.
const agents = signal<string[]>([]);
let agentsRead = false;

async function readAgents() {
  if (agentsRead) return;
  agentsRead = true;
  try {
    const data = await api.get<any>("/api/agents");
    const list = Array.isArray(data) ? data : Array.isArray(data?.agents) ? data.agents : [];
    agents.value = [...new Set<string>(["build", ...list.map((a: any) => (typeof a === "string" ? a : a?.name)).filter(Boolean)])];
  } catch {
    agentsRead = false;
  }
}

const bytes = (text: string) => new TextEncoder().encode(text).length;

// Room left in a chat body for one more attachment.
function room(content: string, list: Attachment[]) {
  // The other keys of the request take far less than this.
  const rest = bytes(JSON.stringify({ content, attachments: list })) + 4096;
  return BODY_LIMIT - rest;
}

// Adds files: text read as it is, pictures scaled until the body fits.
// A file that cannot fit is refused with a sentence naming it.
export async function attachFiles(files: Iterable<File>, content: string) {
  for (const file of files) {
    const list = options.attachments.value;
    const left = room(content, list);
    const tooLarge = t("chat.attach.too_large", { name: file.name });
    if (file.type.startsWith("image/")) {
      const dataUrl = await fitImage(await canvasEncoder(file), left - 256, tooLarge);
      options.attachments.value = [...list, { kind: "image", name: file.name, mime: dataUrl.slice(5, dataUrl.indexOf(";")), dataUrl }];
    } else {
      if (file.size > left) throw new Error(tooLarge);
      const text = await file.text();
      if (bytes(JSON.stringify(text)) > left) throw new Error(tooLarge);
      options.attachments.value = [...list, { kind: "file", name: file.name, mime: file.type || "text/plain", content: text }];
    }
  }
}

// The keys a send adds to the chat request.
export function requestOptions(): Record<string, unknown> {
  const body: Record<string, unknown> = {
    agent: options.agent.value, mode: options.mode.value, guard: options.guard.value, enabled_memory: options.memory.value,
  };
  if (options.effort.value) body.reasoning_effort = options.effort.value;
  if (options.attachments.value.length) body.attachments = options.attachments.value;
  return body;
}

export function clearAttachments() {
  options.attachments.value = [];
}

function efforts(): string[] {
  const a = answering.value as any;
  const model = a && (a.model || (a.provider?.models || []).find((m: any) => m.id === a.model_id));
  return model && Array.isArray(model.supported_efforts) ? model.supported_efforts.filter((e: unknown) => typeof e === "string") : [];
}

// Voice input: recorded here, written out by the transcription route and
// added to the text box.
function Voice({ onText }: { onText: (text: string) => void }) {
  const [recorder, setRecorder] = useState<MediaRecorder | null>(null);
  if (typeof MediaRecorder === "undefined" || !navigator.mediaDevices?.getUserMedia) return null;
  const start = guarded(async () => {
    const a = answering.value;
    if (!a) throw new Error(t("chat.model.none"));
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const rec = new MediaRecorder(stream);
    const chunks: Blob[] = [];
    rec.ondataavailable = (ev) => chunks.push(ev.data);
    rec.onstop = guarded(async () => {
      stream.getTracks().forEach((tr) => tr.stop());
      setRecorder(null);
      const form = new FormData();
      form.append("file", new Blob(chunks, { type: rec.mimeType || "audio/webm" }), "voice.webm");
      form.append("provider_id", a.provider.id);
      form.append("model_id", a.model_id);
      const answer = await api.post<any>("/api/transcribe", undefined, { form });
      if (answer && typeof answer.text === "string") onText(answer.text);
    });
    rec.start();
    setRecorder(rec);
  });
  return (
    <button type="button" id="voice" aria-pressed={!!recorder} onClick={() => (recorder ? recorder.stop() : start())}>
      {recorder ? t("chat.voice.stop") : t("chat.voice")}
    </button>
  );
}

export function ComposerOptions() {
  const files = useRef<HTMLInputElement>(null);
  const input = () => document.getElementById("input") as HTMLTextAreaElement | null;
  const a = answering.value;
  const choices = providers.value.flatMap((p) => enabledModels(p).map((m) => ({ p, m })));
  const eff = efforts();
  return (
    <div class="composer-options" id="composer-options">
      <label>{t("chat.agent")}{" "}
        <select id="agent" value={options.agent.value} onFocus={() => void readAgents()} onPointerDown={() => void readAgents()} onChange={(ev) => (options.agent.value = (ev.target as HTMLSelectElement).value)}>
          {(agents.value.length ? agents.value : ["build"]).map((n) => <option value={n}>{n}</option>)}
        </select>
      </label>
      <label>{t("chat.mode")}{" "}
        <select id="mode" value={options.mode.value} onChange={(ev) => (options.mode.value = (ev.target as HTMLSelectElement).value)}>
          {MODES.map((m) => <option value={m}>{t("chat.mode." + m)}</option>)}
        </select>
      </label>
      {choices.length > 1 && (
        // The line below the composer says "Model: …": the picker's own
        // label is there for screen readers only, so that it reads once.
        <label><span class="sr-only">{t("chat.model_pick")}</span>
          <select id="model-pick" value={a ? a.provider.id + "\u0000" + a.model_id : ""} onChange={(ev) => {
            const [provider_id, model_id] = (ev.target as HTMLSelectElement).value.split("\u0000");
            setChoice({ provider_id, model_id });
          }}>
            {choices.map(({ p, m }) => <option value={p.id + "\u0000" + m.id}>{(m.name || m.id) + " (" + (p.name || p.id) + ")"}</option>)}
          </select>
        </label>
      )}
      {eff.length > 0 && (
        <label>{t("chat.effort")}{" "}
          <select id="effort" value={options.effort.value} onChange={(ev) => (options.effort.value = (ev.target as HTMLSelectElement).value)}>
            <option value="">{t("chat.effort.default")}</option>
            {eff.map((e) => <option value={e}>{lookup("chat.effort." + e) ?? e}</option>)}
          </select>
        </label>
      )}
      <label>
        <input type="checkbox" id="memory" checked={options.memory.value}
          onChange={(ev) => (options.memory.value = (ev.target as HTMLInputElement).checked)} />{" "}{t("chat.memory")}
      </label>
      <label>{t("chat.policy")}{" "}
        <select id="policy" value={options.guard.value} onChange={(ev) => (options.guard.value = (ev.target as HTMLSelectElement).value)}>
          {POLICIES.map((g) => <option value={g}>{t("chat.policy." + g)}</option>)}
        </select>
      </label>
      <span class="muted" id="policy-note" title={t("chat.policy.note")}>{t("chat.policy.note")}</span>
      <input ref={files} id="attach-input" type="file" multiple hidden onChange={guarded(async (ev: Event) => {
        const el = ev.target as HTMLInputElement;
        const picked = Array.from(el.files || []);
        el.value = "";
        await attachFiles(picked, input()?.value || "");
      })} />
      <button type="button" id="attach" onClick={() => files.current?.click()}>{t("chat.attach")}</button>
      <Voice onText={(text) => {
        const box = input();
        if (box) box.value = box.value ? box.value + " " + text : text;
      }} />
      {options.attachments.value.length > 0 && (
        <ul class="attachments" aria-label={t("chat.attachments")}>
          {options.attachments.value.map((x, i) => (
            <li dir="auto">{x.name}{" "}
              <button type="button" class="icon" aria-label={t("chat.attach.remove", { name: x.name })}
                onClick={() => (options.attachments.value = options.attachments.value.filter((_, j) => j !== i))}>{"\u00d7"}</button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
