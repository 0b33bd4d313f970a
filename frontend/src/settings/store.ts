// The providers and the model a chat message goes to, shared by the chat
// (its model line and sends) and the providers page.
import { signal, computed } from "@preact/signals";
import { api } from "../api/client";

export interface Model {
  id: string;
  name?: string;
  enabled?: boolean;
  is_default?: boolean;
  [key: string]: unknown;
}
export interface Provider {
  id: string;
  name?: string;
  base_url?: string;
  // Answered masked (or not at all): only whether one is stored matters.
  api_key?: string;
  api_key_set?: boolean;
  models?: Model[];
  [key: string]: unknown;
}
export interface Choice {
  provider_id: string;
  model_id: string;
}

const MODEL_KEY = "pelunox.model";

export const providers = signal<Provider[]>([]);
export const providersLoaded = signal(false);

function readChoice(): Choice | null {
  try {
    const value = JSON.parse(localStorage.getItem(MODEL_KEY) || "null");
    if (value && typeof value.provider_id === "string" && typeof value.model_id === "string") return value;
  } catch {
    // A damaged entry counts as no choice.
  }
  return null;
}

export const choice = signal<Choice | null>(readChoice());

export function setChoice(c: Choice | null) {
  if (c) localStorage.setItem(MODEL_KEY, JSON.stringify(c));
  else localStorage.removeItem(MODEL_KEY);
  choice.value = c;
}

export function enabledModels(p: Provider): Model[] {
  return (p.models || []).filter((m) => m && m.id && m.enabled !== false);
}

export function keyIsSet(p: Provider): boolean {
  return typeof p.api_key_set === "boolean" ? p.api_key_set : !!p.api_key;
}

// The model a message goes to: the user's choice while its provider still
// offers it enabled, else a stored default, else the first enabled model.
// Every message names it, so the model line is always the one that answers.
export function answeringModel(list: Provider[] = providers.value, c: Choice | null = choice.value) {
  if (c) {
    const p = list.find((x) => x.id === c.provider_id);
    if (p && enabledModels(p).some((m) => m.id === c.model_id)) return { provider: p, model_id: c.model_id };
  }
  for (const p of list) {
    const marked = enabledModels(p).find((m) => m.is_default);
    if (marked) return { provider: p, model_id: marked.id };
  }
  for (const p of list) {
    const first = enabledModels(p)[0];
    if (first) return { provider: p, model_id: first.id };
  }
  return null;
}

export const answering = computed(() => answeringModel(providers.value, choice.value));

export async function loadProviders() {
  const list = await api.get<Provider[]>("/api/providers");
  providers.value = Array.isArray(list) ? list : [];
  providersLoaded.value = true;
}
