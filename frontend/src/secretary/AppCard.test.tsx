import { beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { setSourceFactory, type SourceLike } from "../streams/hub";
import { setLang } from "../i18n";
import { alertText } from "../shell/alert";
import { SecretaryView } from "./SecretaryView";
import "./index";

// The global stream, fed by hand.
let emit: (type: string, data: unknown) => void = () => {};
setSourceFactory(() => {
  const listeners = new Map<string, ((ev: MessageEvent) => void)[]>();
  const s: SourceLike = {
    readyState: 1, onopen: null, onerror: null,
    addEventListener: (t, fn) => listeners.set(t, [...(listeners.get(t) || []), fn]),
    close() {},
  };
  emit = (t, d) => (listeners.get(t) || []).forEach((fn) => fn(new MessageEvent(t, { data: JSON.stringify(d) })));
  queueMicrotask(() => s.onopen?.(new Event("open")));
  return s;
});

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  expect(check()).toBe(true);
}

function app(over: Record<string, unknown>) {
  return {
    id: "chat", title: "Chat", url: "https://chat.example", auth: "protected", login_mode: "user", usage: "social",
    username: "", has_password: false, status: "none", pipeline: "", login_session: null, channel_id: "", error: "",
    updated_at: "", kind: "", summary: "", manager_peer: "", pairing: null, actions: 0, inputs: 0, action_list: [],
    input_list: [], trained: false, network: false, network_replay: false, ...over,
  };
}

function status(apps: unknown[]) {
  return {
    enabled: true, user_mobile: "+1", secretary_mobile: "+2", auto_join_groups: true, always_connected: true,
    workspace_dir: "", thinking_mode: "balanced", secretary_staff: true, apps, groups_total: 0,
    groups_with_secretary: 0, workspaces_total: 0, workspaces_with_secretary: 0,
  };
}

// The manager: the status as given, every call recorded, and answers by
// path (a function of the body where given).
function manager(current: () => unknown, answers: Record<string, (body: any) => [number, unknown]> = {}) {
  const calls: { method: string; path: string; body: any }[] = [];
  vi.stubGlobal("fetch", async (path: string, init: RequestInit = {}) => {
    const body = init.body ? JSON.parse(String(init.body)) : undefined;
    calls.push({ method: init.method || "GET", path, body });
    if (path === "/api/secretary/status") return new Response(JSON.stringify(current()), { status: 200 });
    const [code, answer] = answers[path]?.(body) ?? [200, { ok: true }];
    return new Response(JSON.stringify(answer), { status: code });
  });
  return calls;
}

async function show() {
  const root = document.createElement("div");
  document.body.append(root);
  await act(() => render(<SecretaryView />, root));
  await until(() => !!root.querySelector(".secretary-app"));
  return root;
}

async function type(root: HTMLElement, selector: string, value: string) {
  const input = root.querySelector(selector) as HTMLInputElement;
  input.value = value;
  await act(() => {
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

beforeEach(() => {
  document.body.innerHTML = "";
  alertText.value = "";
  setLang("en");
});

describe("a sign-in on the app's card", () => {
  // Where a typed code goes depends on who waits for it: the sign-in
  // agent's question in its chat, the hand sign-in's window, or the phone
  // sign-in of a browser-free app.
  it.each([
    {
      name: "the agent's question", app: { status: "logging_in", login_session: "s-1" },
      ask: true, path: "/api/sessions/s-1/questions/q-1/reply", body: { answers: ["918 273"] },
    },
    {
      name: "the hand sign-in", app: { status: "logging_in" },
      ask: false, path: "/api/secretary/login/chat/code", body: { code: "918 273", language: "fa" },
    },
  ])("sends the code to $name", async ({ app: a, ask, path, body }) => {
    await setLang("fa");
    const calls = manager(() => status([app(a)]));
    const root = await show();
    if (ask) {
      expect(root.querySelector(".code-form")).toBeNull();
      // A question of another chat is not this sign-in's.
      await act(() => emit("question.asked", { request_id: "q-0", session_id: "elsewhere", question: "?" }));
      expect(root.querySelector(".code-form")).toBeNull();
      await act(() => emit("question.asked", { request_id: "q-1", session_id: "s-1", question: "کد تأیید چیست؟" }));
      await until(() => !!root.querySelector(".code-form"));
      expect(root.querySelector(".code-form")!.textContent).toContain("کد تأیید چیست؟");
    }
    await type(root, 'input[name="code"]', " 918 273 ");
    await act(() => (root.querySelector(".code-form") as HTMLFormElement).requestSubmit());
    await until(() => calls.some((c) => c.path === path));
    expect(calls.find((c) => c.path === path)!.body).toEqual(body);
    if (ask) await until(() => !root.querySelector(".code-form"));
  });

  it("sends the page's language, shows the notes as they come and the manager's refusal as it is", async () => {
    await setLang("zh");
    let current = status([app({})]);
    const refusal = "Chat cannot be signed in on this installation: its sign-in runs in a visible browser window";
    let refuse = false;
    const calls = manager(() => current, {
      "/api/secretary/login/chat": () => {
        if (refuse) return [400, { ok: false, error: refusal }];
        current = status([app({ status: "logging_in", login_session: "s-9" })]);
        return [200, { status: "logging_in", via: "agent", session_id: "s-9", workspace_id: "w", ok: true }];
      },
    });
    const root = await show();
    const start = () => act(() => (root.querySelector('button[data-act="login"]') as HTMLButtonElement).click());

    refuse = true;
    await start();
    await until(() => alertText.value === refusal);
    expect(root.querySelector(".secretary-app")!.getAttribute("data-status")).toBe("none");

    refuse = false;
    alertText.value = "";
    await start();
    await until(() => !!root.querySelector(".sign-in"));
    expect(calls.filter((c) => c.path === "/api/secretary/login/chat").map((c) => c.body)).toEqual([{ language: "zh" }, { language: "zh" }]);
    await act(() => emit("secretary.login_progress", { id: "chat", note: "正在打开 Chat…" }));
    await act(() => emit("secretary.login_progress", { id: "other", note: "not this app's" }));
    await until(() => root.querySelectorAll(".login-notes li").length === 1);
    expect(root.querySelector(".login-notes")!.textContent).toBe("正在打开 Chat…");
    expect(root.querySelector('a[href="#/s/s-9"]')).not.toBeNull();
    expect(alertText.value).toBe("");
  });
});
