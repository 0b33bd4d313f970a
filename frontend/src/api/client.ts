// The one way the interface calls the manager. Every failure becomes an
// ApiError whose message is a sentence to show as it is: the manager's own
// text for {"error": …}, for {"ok": false, "error": …} (also at status 200)
// and for the plain-text refusals of the body reader; a sentence of ours
// when the manager does not answer or the body is too large to send.
import { companyId, companyScoped } from "./company";
import { credentialLost, loseCredential, refusedBy } from "./credential";

// The manager's limit for a JSON body.
export const BODY_LIMIT = 2 * 1024 * 1024;

export type ErrorKind = "error" | "ok-false" | "text" | "network" | "too-large" | "auth";

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly kind: ErrorKind,
    readonly data: unknown = null,
  ) {
    super(message);
    this.name = "ApiError";
  }
}

export interface CallOptions {
  // A JSON body; leave it out for routes whose body is optional.
  body?: unknown;
  signal?: AbortSignal;
  // A body that is not JSON (a report's form data); sent as it is.
  form?: FormData;
  // A JSON body already written out (a file the user edits, kept byte for
  // byte); sent as it is with the JSON content type.
  jsonText?: string;
}

// Texts of our own; the screens give them in the user's language through
// setClientTexts (the client itself knows no strings table).
export const clientTexts = {
  unreachable: (detail: string) => `The manager does not answer (${detail}).`,
  tooLarge: (size: number) =>
    `The request is too large to send (${Math.ceil(size / 1024)} KB; the limit is 2048 KB).`,
  password: () => "The manager asks for its password: reload the page to sign in.",
  reopen: () => "Open PeluNox again from the menu or with `pelunox web`",
  status: (status: number, method: string, path: string) => `HTTP ${status} (${method} ${path})`,
  notJson: (path: string) => `The answer of ${path} is not JSON.`,
};

export function setClientTexts(texts: Partial<typeof clientTexts>) {
  Object.assign(clientTexts, texts);
}

// Every call is reported here (the debug capture records failures).
type Listener = (method: string, path: string, error: ApiError | null) => void;
const listeners = new Set<Listener>();
export function onCall(fn: Listener): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function encodeBody(body: unknown): string {
  const text = JSON.stringify(body);
  const size = new TextEncoder().encode(text).length;
  if (size > BODY_LIMIT) throw new ApiError(clientTexts.tooLarge(size), 413, "too-large");
  return text;
}

// The error a finished response stands for, or null when it succeeded.
export function responseError(status: number, text: string, method: string, path: string): ApiError | null {
  return readAnswer(status, text, method, path).failure;
}

// A finished response read once: what it failed with, or its value (a long
// answer, such as a folder of many thousand entries, is parsed only once).
function readAnswer(status: number, text: string, method: string, path: string): { failure: ApiError | null; data: unknown } {
  let data: unknown = null;
  let json = false;
  if (text) {
    try {
      data = JSON.parse(text);
      json = true;
    } catch {
      json = false;
    }
  }
  return { failure: failureOf(status, text, data, json, method, path), data };
}

function failureOf(status: number, text: string, data: unknown, json: boolean, method: string, path: string): ApiError | null {
  const said =
    data && typeof data === "object" && typeof (data as { error?: unknown }).error === "string"
      ? (data as { error: string }).error
      : null;
  if (status === 401) return new ApiError(said || clientTexts.password(), status, "auth", data);
  if (status < 200 || status >= 300) {
    if (said) return new ApiError(said, status, "error", data);
    if (!json && text.trim()) return new ApiError(text.trim(), status, "text", text);
    return new ApiError(clientTexts.status(status, method, path), status, "error", data);
  }
  if (data && typeof data === "object" && !Array.isArray(data) && (data as { ok?: unknown }).ok === false) {
    const d = data as { error?: unknown; message?: unknown };
    const message = typeof d.error === "string" ? d.error : typeof d.message === "string" ? d.message : "";
    return new ApiError(message || clientTexts.status(status, method, path), status, "ok-false", data);
  }
  if (text && !json) return new ApiError(clientTexts.notJson(path), status, "error", text);
  return null;
}

export async function call<T = unknown>(method: string, path: string, options: CallOptions = {}): Promise<T> {
  const headers: Record<string, string> = {};
  let body: BodyInit | undefined;
  if (options.form) {
    body = options.form;
  } else if (options.jsonText !== undefined) {
    const size = new TextEncoder().encode(options.jsonText).length;
    if (size > BODY_LIMIT) throw new ApiError(clientTexts.tooLarge(size), 413, "too-large");
    headers["Content-Type"] = "application/json";
    body = options.jsonText;
  } else if (options.body !== undefined) {
    headers["Content-Type"] = "application/json";
    body = encodeBody(options.body);
  }
  if (companyScoped(path) && companyId.value) headers["x-company-id"] = companyId.value;
  // Refused once, refused for good: nothing more is sent.
  if (credentialLost.value) throw new ApiError(clientTexts.reopen(), 401, "auth");
  let response: Response;
  try {
    // The path stays an "/api/…" string: the desktop window sends such
    // addresses to its manager.
    response = await fetch(path, { method, headers, body, signal: options.signal });
  } catch (err) {
    if ((err as Error)?.name === "AbortError") throw err;
    const failure = new ApiError(clientTexts.unreachable((err as Error)?.message || String(err)), 0, "network");
    for (const l of listeners) l(method, path, failure);
    throw failure;
  }
  const text = await response.text();
  if (refusedBy(response)) {
    loseCredential();
    const failure = new ApiError(clientTexts.reopen(), 401, "auth");
    for (const l of listeners) l(method, path, failure);
    throw failure;
  }
  const { failure, data } = readAnswer(response.status, text, method, path);
  for (const l of listeners) l(method, path, failure);
  if (failure) throw failure;
  return data as T;
}

export const api = {
  get: <T = unknown>(path: string, o?: CallOptions) => call<T>("GET", path, o),
  post: <T = unknown>(path: string, body?: unknown, o?: CallOptions) => call<T>("POST", path, { ...o, body }),
  put: <T = unknown>(path: string, body?: unknown, o?: CallOptions) => call<T>("PUT", path, { ...o, body }),
  patch: <T = unknown>(path: string, body?: unknown, o?: CallOptions) => call<T>("PATCH", path, { ...o, body }),
  del: <T = unknown>(path: string, o?: CallOptions) => call<T>("DELETE", path, o),
};

// "/api/sessions/" + id, with every piece encoded.
export function path(...pieces: (string | number)[]): string {
  return pieces.map((p, i) => (i === 0 ? String(p) : encodeURIComponent(String(p)))).join("/");
}
