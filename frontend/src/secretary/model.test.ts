// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { addAppBody, applyEvent, clock, reread, secondsLeft, sortApps, startedSignIn, waitingQuestion, type App, type Live, type Status } from "./model";
import { grantedBefore, requestLabel, shareLabel } from "./remote";

function app(id: string, over: Partial<App> = {}): App {
  return {
    id, title: id, url: "https://" + id, auth: "protected", login_mode: "user", usage: "social", username: "",
    has_password: false, status: "none", pipeline: "", login_session: null, channel_id: "", error: "", updated_at: "",
    kind: "", summary: "", manager_peer: "", pairing: null, actions: 0, inputs: 0, action_list: [], input_list: [],
    trained: false, network: false, network_replay: false, ...over,
  };
}

function status(apps: App[]): Status {
  return {
    enabled: true, user_mobile: "+1", secretary_mobile: "+2", auto_join_groups: true, always_connected: true,
    workspace_dir: "", thinking_mode: "balanced", secretary_staff: true, apps, groups_total: 0,
    groups_with_secretary: 0, workspaces_total: 0, workspaces_with_secretary: 0,
  };
}

describe("the apps", () => {
  it("are listed by id in byte order, upper case first", () => {
    expect(sortApps([app("b"), app("a"), app("B"), app("a-2")]).map((a) => a.id)).toEqual(["B", "a", "a-2", "b"]);
  });
});

describe("a sign-in seen through the events", () => {
  // An agent sign-in: started from the page, its notes and picture arrive,
  // its chat asks for the code, the answer goes, the app connects.
  it("collects notes, shows the code question of its own chat only, and drops it when answered or ended", () => {
    let live: Live = reread(null, status([app("chat", { status: "logging_in", login_session: "s-1" }), app("mail")]));
    expect(live.signIns.chat.session_id).toBe("s-1");
    live = applyEvent(live, "secretary.login_progress", { id: "chat", note: "Opening Chat…" });
    live = applyEvent(live, "secretary.login_progress", { id: "chat", note: "Signing in", snapshot: "data:image/png;base64,AA" });
    live = applyEvent(live, "secretary.login_progress", { id: "chat", note: "Waiting" });
    expect(live.signIns.chat.notes).toEqual(["Opening Chat…", "Signing in", "Waiting"]);
    expect(live.signIns.chat.snapshot).toBe("data:image/png;base64,AA");

    // A question of another chat is not this sign-in's.
    expect(applyEvent(live, "question.asked", { request_id: "q-0", session_id: "other", question: "?" })).toBe(live);
    live = applyEvent(live, "question.asked", { request_id: "q-1", session_id: "s-1", question: "What is the code?" });
    expect(live.signIns.chat.question).toEqual({ request_id: "q-1", session_id: "s-1", text: "What is the code?" });
    expect(applyEvent(live, "question.replied", { request_id: "q-1" }).signIns.chat.question).toBeNull();

    // The manager ends the sign-in (cancel): the app's status follows and
    // the code field goes.
    const ended = applyEvent(live, "secretary.updated", { id: "chat", status: "none" });
    expect(ended.status.apps.find((a) => a.id === "chat")!.status).toBe("none");
    expect(ended.signIns.chat.question).toBeNull();
    // A re-read after the end keeps no sign-in for it.
    expect(reread(ended, status([app("chat", { status: "connected" })])).signIns.chat).toBeUndefined();
  });

  it("keeps the notes that came before the start's own answer, but not an earlier sign-in's", () => {
    let live = reread(null, status([app("chat")]));
    live = applyEvent(live, "secretary.login_progress", { id: "chat", note: "Opening Chat…" });
    const started = startedSignIn(live.signIns.chat, "s-2");
    expect(started).toMatchObject({ session_id: "s-2", notes: ["Opening Chat…"] });
    expect(startedSignIn(started, "s-2").notes).toEqual(["Opening Chat…"]);
    expect(startedSignIn({ ...started, session_id: "s-1" }, "s-2")).toEqual({ session_id: "s-2", notes: [], snapshot: null, question: null });
    expect(startedSignIn(undefined, "s-3").notes).toEqual([]);
  });

  it("keeps the notes of a running sign-in across a re-read", () => {
    let live = reread(null, status([app("chat", { status: "logging_in", login_session: "s-1" })]));
    live = applyEvent(live, "secretary.login_progress", { id: "chat", note: "one" });
    expect(reread(live, status([app("chat", { status: "logging_in", login_session: "s-1" })])).signIns.chat.notes).toEqual(["one"]);
  });

  it.each([
    ["secretary.updated", { id: 3, status: "x" }],
    ["secretary.login_progress", { id: "chat" }],
    ["secretary.pipeline_started", { app: "chat" }],
    ["question.asked", { session_id: "s-1" }],
    ["plugin.anything", { id: "chat" }],
    ["secretary.updated", null],
  ])("leaves the state alone for %s with %j", (type, data) => {
    const live = reread(null, status([app("chat", { status: "logging_in", login_session: "s-1" })]));
    expect(applyEvent(live, type, data)).toBe(live);
  });

  it("marks an app logged out with the manager's reason and remembers learning sessions", () => {
    let live = reread(null, status([app("chat", { status: "connected" })]));
    live = applyEvent(live, "secretary.logged_out", { app: "chat", reason: "the Chat session was logged out" });
    expect(live.status.apps[0]).toMatchObject({ status: "disconnected", error: "the Chat session was logged out" });
    live = applyEvent(live, "secretary.pipeline_started", { app: "chat", session_id: "p-1", workspace_id: "w" });
    expect(reread(live, status([app("chat")])).learning).toEqual({ chat: "p-1" });
  });
});

describe("pairing codes", () => {
  it.each([
    [1000, 990_000, 10],
    [1000, 999_999, 0],
    [1000, 1_000_000, 0],
    [1000, 2_000_000, 0],
  ])("expiring at %i, at %i ms, have %i s left", (expires, now, left) => {
    expect(secondsLeft(expires, now)).toBe(left);
  });
  it.each([[0, "0:00"], [59, "0:59"], [61, "1:01"], [600, "10:00"]])("%i s reads %s", (s, text) => {
    expect(clock(s)).toBe(text);
  });
});

describe("the add-app form", () => {
  const form = { name: " Chat ", url: " chat.example ", auth: "protected", login_mode: "credentials", usage: "work", username: " me ", password: "", refresh_minutes: "" };
  it("trims texts, reads minutes as a whole number and sends a password only when given", () => {
    expect(addAppBody(form)).toEqual({ name: "Chat", url: "chat.example", auth: "protected", login_mode: "credentials", usage: "work", username: "me", refresh_minutes: 0 });
    expect(addAppBody({ ...form, password: " p w ", refresh_minutes: " 15 " })).toMatchObject({ password: " p w ", refresh_minutes: 15 });
  });
  it.each(["1.5", "-3", "ten"])("refuses %s refresh minutes", (m) => {
    expect(addAppBody({ ...form, refresh_minutes: m })).toEqual({ invalid: "refresh_minutes" });
  });
});

describe("names of shares and requests", () => {
  it.each([
    [{ service: "s", name: "Desk", device: "PC" }, "Desk (PC)"],
    [{ service: "s", name: "Desk", device: "Desk" }, "Desk"],
    [{ service: "s", name: " ", device: null }, "s"],
    [{}, "?"],
  ])("share %j reads %s", (share, text) => expect(shareLabel(share)).toBe(text));
  it.each([
    [{ request_id: "r", requester_service: "guest", requester_name: "Ana", requester_device: "Laptop" }, "Ana (Laptop)"],
    [{ requester_service: "guest", requester_name: "", requester_device: "" }, "guest"],
    [{ requester_service: "guest", requester_device: "Laptop" }, "Laptop"],
  ])("request %j reads %s", (r, text) => expect(requestLabel(r)).toBe(text));
});

describe("the question a sign-in's chat waits on", () => {
  const part = (over: object) => ({ type: "question", id: "question-q1", question: "What is the code?", state: "waiting", ...over });
  it.each([
    ["a waiting question", [{ parts: [part({})] }], { request_id: "q1", session_id: "s", text: "What is the code?" }],
    ["the last of two", [{ parts: [part({ id: "question-q0", state: "answered" })] }, { parts: [{ type: "text" }, part({})] }], { request_id: "q1", session_id: "s", text: "What is the code?" }],
    ["an answered one", [{ parts: [part({ state: "answered" })] }], null],
    ["none", [{ parts: [{ type: "text", text: "Opening…" }] }], null],
  ])("%s", (_name, messages, want) => {
    expect(waitingQuestion({ messages }, "s")).toEqual(want);
  });
  it("reads nothing from an answer that is not a chat", () => {
    expect(waitingQuestion(null, "s")).toBeNull();
    expect(waitingQuestion({ messages: "x" }, "s")).toBeNull();
  });
});

describe("grantedBefore", () => {
  it.each([
    ["a reconnection", { granted_before: { name: "Ana", at: "2027-01-03T18:00:00+00:00" } }, { name: "Ana", at: "2027-01-03T18:00:00+00:00" }],
    ["a new requester", { requester_name: "Ana" }, null],
    ["no time", { granted_before: { name: "Ana" } }, null],
    ["not an object", { granted_before: ["Ana"] }, null],
  ])("%s", (_what, r, expected) => expect(grantedBefore(r as Record<string, unknown>)).toEqual(expected));
});
