import { describe, expect, it } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { setSourceFactory, type SourceLike } from "../streams/hub";
import { UnroutedNotice, unroutedOf } from "./unrouted";
import "./index";

const noTeam = "no team entry matches this input \u2014 set one up in Teams (direct or secretary-filtered)";
const filteredOnly =
  "teams (desk) listen on the secretary-filtered feed but no filter workflow published this message \u2014 " +
  "add a start.channel \u2192 act.agent flow to vet it, or subscribe the teams direct";

describe("a message no team took", () => {
  it.each([
    ["no team entry", "channel.inbound.dropped", { channel: "secretary-chat", peer: "5501", reason: noTeam }, true],
    ["teams only on the filtered feed", "channel.inbound.dropped", { channel: "tg", peer: "7", reason: filteredOnly }, true],
    ["a muted sender", "channel.inbound.dropped", { channel: "tg", peer: "7", reason: "peer is on the channel ignore list (muted while queued)" }, false],
    ["the quiet window", "channel.inbound.dropped", { channel: "tg", peer: "7", reason: "office quiet window" }, false],
    ["another event", "input.message.routed", { channel_id: "tg", note: noTeam }, false],
    ["no payload", "channel.inbound.dropped", null, false],
    ["a reason that is no text", "channel.inbound.dropped", { channel: "tg", reason: 3 }, false],
  ])("%s", (_, type, data, shown) => {
    const got = unroutedOf(type, data);
    expect(got !== null).toBe(shown);
    if (got) expect(got).toEqual({ channel: (data as any).channel, peer: (data as any).peer, reason: (data as any).reason });
  });
});

describe("the notice", () => {
  it("tells the latest one in a sentence, counts the others and goes when dismissed", async () => {
    const listeners = new Map<string, ((ev: MessageEvent) => void)[]>();
    setSourceFactory((url) => {
      const s: SourceLike = {
        readyState: 1, onopen: null, onerror: null,
        addEventListener: (t, fn) => listeners.set(t, [...(listeners.get(t) || []), fn]),
        close() {},
      };
      void url;
      queueMicrotask(() => s.onopen?.(new Event("open")));
      return s;
    });
    const emit = (type: string, data: unknown) =>
      act(() => (listeners.get(type) || []).forEach((fn) => fn(new MessageEvent(type, { data: JSON.stringify(data) }))));
    const root = document.createElement("div");
    document.body.append(root);
    await act(() => render(<UnroutedNotice />, root));
    const notice = () => root.querySelector("#unrouted-notice");
    expect(notice()).toBeNull();

    await emit("channel.inbound.dropped", { channel: "tg", peer: "7", reason: "peer is on the channel ignore list (muted while queued)" });
    expect(notice()).toBeNull();
    await emit("channel.inbound.dropped", { channel: "secretary-chat", peer: "5501", reason: noTeam });
    expect(notice()!.textContent).toContain("A message from 5501 on the channel secretary-chat reached no team: " + noTeam);
    expect(notice()!.querySelector("a")!.getAttribute("href")).toBe("#/workflows/inputs");
    await emit("channel.inbound.dropped", { channel: "secretary-chat", peer: "5502", reason: noTeam });
    await emit("channel.inbound.dropped", { channel: "tg", peer: "9", reason: filteredOnly });
    expect(notice()!.textContent).toContain("A message from 9 on the channel tg reached no team: " + filteredOnly);
    expect(notice()!.textContent).toContain("(2 more since)");

    await act(() => (notice()!.querySelector("button") as HTMLButtonElement).click());
    expect(notice()).toBeNull();
    await emit("channel.inbound.dropped", { channel: "tg", peer: "9", reason: noTeam });
    expect(notice()!.textContent).not.toContain("more since");
    render(null, root);
  });
});
