// @vitest-environment node (plain logic: no page, so no DOM to set up)
// A page whose credential the manager refuses stops asking: its calls and
// its streams. Each case loads the modules afresh (the loss is for good).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

async function fresh() {
  vi.resetModules();
  const client = await import("./client");
  const credential = await import("./credential");
  const hub = await import("../streams/hub");
  const { FakeSource } = await import("../streams/fake_source");
  FakeSource.reset();
  hub.setSourceFactory((url) => new FakeSource(url));
  return { ...client, ...credential, ...hub, FakeSource };
}

// fetch answering `status` with the challenge given; every call is counted.
function answering(status: number, challenge?: string) {
  const seen: string[] = [];
  vi.stubGlobal("fetch", async (url: string) => {
    seen.push(url);
    const headers: Record<string, string> = { "content-type": "application/json" };
    if (challenge) headers["www-authenticate"] = challenge;
    return new Response(status === 200 ? "{}" : '{"error":"Unauthorized: a sentence for scripts"}', { status, headers });
  });
  return seen;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("refusesCredential", () => {
  it.each([
    [401, 'Bearer realm="PeluNox"', true],
    [401, 'bearer realm="PeluNox"', true],
    [401, null, false],
    [401, 'Basic realm="PeluNox"', false],
    [401, '  basic realm="PeluNox"', false],
    [403, 'Bearer realm="PeluNox"', false],
    [200, null, false],
  ])("%i with %s: %s", (status, challenge, refused) => {
    return fresh().then(({ refusesCredential }) => expect(refusesCredential(status, challenge)).toBe(refused));
  });
});

describe("a refused credential", () => {
  it("says to open the interface again and sends no call after it", async () => {
    const m = await fresh();
    const seen = answering(401, 'Bearer realm="PeluNox"');
    await expect(m.call("GET", "/api/sessions")).rejects.toMatchObject({
      kind: "auth",
      status: 401,
      message: "Open PeluNox again from the menu or with `pelunox web`",
    });
    expect(m.credentialLost.value).toBe(true);
    await expect(m.api.post("/api/chat", { content: "hi" })).rejects.toMatchObject({ kind: "auth" });
    await expect(m.api.get("/api/health")).rejects.toMatchObject({ kind: "auth" });
    expect(seen).toEqual(["/api/sessions"]);
  });

  it("is not a refusal that names no credential (passed on from a remote manager)", async () => {
    const m = await fresh();
    const seen = answering(401);
    await expect(m.call("GET", "/api/remote/s/api/sessions")).rejects.toMatchObject({ status: 401 });
    await m.call("GET", "/api/sessions").catch(() => {});
    expect(m.credentialLost.value).toBe(false);
    expect(seen).toHaveLength(2);
  });

  it("is not the API password's refusal, which the page may ask again", async () => {
    const m = await fresh();
    const seen = answering(401, 'Basic realm="PeluNox"');
    await expect(m.call("GET", "/api/sessions")).rejects.toMatchObject({
      message: "Unauthorized: a sentence for scripts",
    });
    await expect(m.call("GET", "/api/sessions")).rejects.toMatchObject({ kind: "auth" });
    expect(m.credentialLost.value).toBe(false);
    expect(seen).toHaveLength(2);
  });

  it("ends every stream, which opens no new source however long the page waits", async () => {
    const m = await fresh();
    const seen = answering(401, 'Bearer realm="PeluNox"');
    const events = m.globalStream();
    const session = m.sessionStream("s1");
    events.acquire();
    session.acquire();
    m.FakeSource.all.forEach((s) => s.open());
    expect(m.FakeSource.all).toHaveLength(2);
    // The manager started again: the global stream is refused.
    m.FakeSource.find("/api/events")!.fail(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(m.credentialLost.value).toBe(true);
    expect(seen).toEqual(["/api/settings/modules"]);
    await vi.advanceTimersByTimeAsync(m.RETRY_MS * 10 + m.HEARTBEAT_TIMEOUT_MS * 2);
    expect(m.FakeSource.all).toHaveLength(2);
    expect(m.FakeSource.all.every((s) => s.closed)).toBe(true);
    expect(events.state.value).toBe("lost");
    expect(session.state.value).toBe("lost");
    // A screen that opens a stream now opens none.
    m.roomStream("r1").acquire();
    expect(m.FakeSource.all).toHaveLength(2);
    expect(seen).toHaveLength(1);
  });

  it("is told from a stream ended for another reason, which is opened again", async () => {
    const m = await fresh();
    const seen = answering(200);
    const events = m.globalStream();
    events.acquire();
    m.FakeSource.last().open();
    m.FakeSource.last().fail(true);
    await vi.advanceTimersByTimeAsync(m.RETRY_MS);
    expect(seen).toEqual(["/api/settings/modules"]);
    expect(m.credentialLost.value).toBe(false);
    expect(m.FakeSource.all).toHaveLength(2);
  });
});
