// How a message's parts merge as the stream delivers them: a part is known
// by its id and type; streamed pieces grow the part they belong to (text
// and reasoning by their text, a file being written by its input's text).
export interface Part {
  id?: string;
  type: string;
  text?: string;
  input?: any;
  [key: string]: any;
}
export interface Message {
  id: string;
  role?: string;
  content?: string;
  parts?: Part[];
  queued?: boolean;
  completed_at?: string | null;
  agent?: string;
  [key: string]: any;
}

export function upsertPart(message: Message, part: Part) {
  if (!message.parts) message.parts = [];
  const index = message.parts.findIndex((p) => p && p.id === part.id && p.type === part.type);
  if (index >= 0) message.parts[index] = part;
  else message.parts.push(part);
}

const DELTAS: Record<string, string> = { text_delta: "text", reasoning_delta: "reasoning", tool_delta: "tool" };

export function mergeDelta(message: Message, part: Part): Part {
  const type = DELTAS[part.type];
  if (!type) return part;
  const known = (message.parts || []).find((p) => p && p.id === part.id && p.type === type);
  const piece = typeof part.text === "string" ? part.text : "";
  if (type !== "tool")
    return { ...part, type, text: (known && typeof known.text === "string" ? known.text : "") + piece };
  const input = part.input && typeof part.input === "object" ? part.input : {};
  const before = known && known.input && typeof known.input.text === "string" ? known.input.text : "";
  return { ...part, type, input: { ...input, text: before + (typeof input.text === "string" ? input.text : "") } };
}
