import { describe, expect, it } from "vitest";
import { limitsBody, readLimit, type ProviderLimits } from "./limits";

describe("readLimit", () => {
  it.each([
    ["60", 86400, 60],
    [" 0 ", 86400, 0],
    ["86400", 86400, 86400],
    ["۱۲۰", 86400, 120],
    ["٣٠", 86400, 30],
    ["86401", 86400, null],
    ["-1", 86400, null],
    ["1.5", 86400, null],
    ["1e3", 86400, null],
    ["", 86400, null],
    ["sixty", 86400, null],
    ["101", 100, null],
  ])("%j up to %d reads as %j", (text, max, want) => {
    expect(readLimit(text, max)).toBe(want);
  });
});

describe("limitsBody", () => {
  const base: ProviderLimits = { first_byte_timeout_secs: 60, request_timeout_secs: 900, max_retries: 5, retry_window_secs: 300 };
  const typed = { first_byte_timeout_secs: "60", request_timeout_secs: "900", max_retries: "5", retry_window_secs: "300" };
  it("sends only what changed", () => {
    expect(limitsBody(base, typed)).toEqual({ body: {}, bad: null });
    expect(limitsBody(base, { ...typed, max_retries: "2", retry_window_secs: " 300" })).toEqual({ body: { max_retries: 2 }, bad: null });
  });
  it("names the first value it cannot read and sends nothing", () => {
    expect(limitsBody(base, { ...typed, first_byte_timeout_secs: "20", max_retries: "lots" })).toEqual({ body: {}, bad: "max_retries" });
  });
});
