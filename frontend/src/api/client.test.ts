// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError, BODY_LIMIT, call, responseError } from "./client";
import { chooseCompany } from "./company";
import { fitImage } from "./images";

describe("responseError", () => {
  // Each of the manager's failure shapes, and the successes that are not.
  const cases: [string, number, string, string | null, string | null][] = [
    ["json error", 404, '{"error":"Session not found"}', "Session not found", "error"],
    ["ok:false at 200", 200, '{"ok":false,"error":"server is not connected"}', "server is not connected", "ok-false"],
    ["ok:false with a status", 409, '{"ok":false,"error":"already resolved"}', "already resolved", "error"],
    ["plain text of the body reader", 422, "missing field `name`", "missing field `name`", "text"],
    ["plain text 413", 413, "payload too large\n", "payload too large", "text"],
    ["no body", 500, "", "HTTP 500 (GET /api/x)", "error"],
    ["a password asked for", 401, "Unauthorized", "The manager asks for its password: reload the page to sign in.", "auth"],
    ["ok:true", 200, '{"ok":true}', null, null],
    ["a list", 200, "[]", null, null],
    ["an empty 204", 204, "", null, null],
  ];
  it.each(cases)("%s", (_name, status, text, message, kind) => {
    const err = responseError(status, text, "GET", "/api/x");
    if (message === null) {
      expect(err).toBeNull();
    } else {
      expect(err).toBeInstanceOf(ApiError);
      expect(err!.message).toBe(message);
      expect(err!.kind).toBe(kind);
      expect(err!.status).toBe(status);
    }
  });
});

describe("call", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    chooseCompany("default");
  });

  function recordFetch(answer = "{}", status = 200) {
    const seen: { url: string; init: RequestInit }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      seen.push({ url, init });
      return new Response(answer, { status });
    });
    return seen;
  }

  it("sends the company on company-scoped families only", async () => {
    const seen = recordFetch();
    chooseCompany("acme");
    await call("GET", "/api/staff");
    await call("POST", "/api/workspaces", { body: { name: "w" } });
    await call("GET", "/api/providers");
    await call("GET", "/api/staffing");
    const header = (i: number) => (seen[i].init.headers as Record<string, string>)["x-company-id"];
    expect([header(0), header(1), header(2), header(3)]).toEqual(["acme", "acme", undefined, undefined]);
    chooseCompany("default");
    await call("GET", "/api/staff");
    expect(header(4)).toBeUndefined();
  });

  it("sends no content type without a body and JSON with one", async () => {
    const seen = recordFetch();
    await call("POST", "/api/sessions/s/compact");
    await call("POST", "/api/sessions/s/compact", { body: {} });
    expect(seen[0].init.body).toBeUndefined();
    expect((seen[0].init.headers as Record<string, string>)["Content-Type"]).toBeUndefined();
    expect(seen[1].init.body).toBe("{}");
    expect((seen[1].init.headers as Record<string, string>)["Content-Type"]).toBe("application/json");
  });

  it("refuses a body over the limit before sending it", async () => {
    const seen = recordFetch();
    // Multi-byte text: the limit counts bytes, not characters.
    const text = "ب".repeat(BODY_LIMIT / 2);
    await expect(call("POST", "/api/chat", { body: { content: text } })).rejects.toMatchObject({ kind: "too-large" });
    expect(seen).toHaveLength(0);
    await call("POST", "/api/chat", { body: { content: "ب".repeat(BODY_LIMIT / 2 - 20) } });
    expect(seen).toHaveLength(1);
  });

  it("turns an unreachable manager into a sentence", async () => {
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Failed to fetch");
    });
    await expect(call("GET", "/api/health")).rejects.toMatchObject({
      kind: "network",
      message: "The manager does not answer (Failed to fetch).",
    });
  });

  it("rejects ok:false answered with 200", async () => {
    recordFetch('{"ok":false,"error":"invalid_language"}');
    await expect(call("POST", "/api/pelunox/language", { body: { language: "de" } })).rejects.toThrow("invalid_language");
  });
});

describe("fitImage", () => {
  it("scales down until the picture fits, and refuses when it never does", async () => {
    const sizes: number[] = [];
    const encoder = { encode: async (scale: number) => (sizes.push(scale), "x".repeat(Math.round(1000 * scale * scale))) };
    expect((await fitImage(encoder, 300, "too big")).length).toBeLessThanOrEqual(300);
    expect(sizes.slice(0, 3)).toEqual([1, 0.75, 0.5]);
    await expect(fitImage(encoder, 5, "too big")).rejects.toThrow("too big");
  });
});
