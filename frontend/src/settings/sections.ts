// The settings sections the preferences page draws: the route of each, and
// for keys that need more than their JSON type says, the range or the
// choices. Every other key is drawn from the value the manager answers.

export interface KeyRule {
  min?: number;
  max?: number;
  step?: number;
  choices?: string[];
  // Shown, not changed from here.
  readOnly?: boolean;
  // A model picker writing both keys.
  modelPair?: [string, string];
  hidden?: boolean;
}

export interface Section {
  id: string;
  route: string;
  title: string;
  // The answer holds the settings under this key ({"modules": {...}}); a
  // change is sent flat all the same.
  wrap?: string;
  rules: Record<string, KeyRule>;
  // Keys shown only behind "advanced".
  advanced?: string[];
}

export const SECTIONS: Section[] = [
  {
    id: "wisdom", route: "/api/settings/wisdom", title: "settings.sections.wisdom",
    rules: {
      min_repetitions: { min: 1, max: 10 },
      retro_min_turns: { min: 2, max: 100 },
      retro_cooldown_secs: { min: 0, max: 86400 },
      review_model_id: { modelPair: ["review_provider_id", "review_model_id"] },
      review_provider_id: { hidden: true },
    },
  },
  {
    id: "memory", route: "/api/settings/memory", title: "settings.sections.memory",
    rules: {
      initial_salience: { min: 0, max: 1, step: 0.05 },
      recall_min_score: { min: 0, max: 1, step: 0.05 },
    },
    advanced: [
      "extract_idle_secs", "extract_min_turn_chars", "extract_max_memories", "initial_salience", "recall_top_k",
      "recall_max_chars", "recall_min_score", "persona_trigger_every_n", "persona_max_chars", "retention_min_keep_l1",
    ],
  },
  {
    id: "browser", route: "/api/settings/browser", title: "settings.sections.browser",
    rules: { mode: { choices: ["persist", "anonymous"] }, engine: { readOnly: true } },
  },
  {
    id: "modules", route: "/api/settings/modules", title: "settings.sections.modules", wrap: "modules",
    rules: {},
  },
];

export const DEVELOPMENT: Section = {
  id: "development", route: "/api/settings/development", title: "settings.sections.development",
  rules: { mode: { choices: ["linear", "parallel"] } },
};

// The body of a change: only the keys whose value differs from the one
// read; null when nothing changed.
export function changedBody(section: Section, read: Record<string, unknown>, edited: Record<string, unknown>) {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(edited)) {
    if (section.rules[k]?.readOnly) continue;
    if (JSON.stringify(read[k]) !== JSON.stringify(v)) out[k] = v;
  }
  return Object.keys(out).length ? out : null;
}

// The settings object out of a section's answer.
export function unwrap(section: Section, answer: unknown): Record<string, unknown> {
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const inner = section.wrap ? a[section.wrap] : a;
  return inner && typeof inner === "object" ? { ...(inner as Record<string, unknown>) } : {};
}
