// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { idFromTitle, mapToPairs, pairsToMap } from "./fields";

describe("ids made from titles", () => {
  it.each([
    ["Front desk", "front-desk"],
    ["  Orders / Returns (EU)  ", "orders-returns-eu"],
    ["میز پذیرش", "میز-پذیرش"],
    ["Ｆｕｌｌ width", "full-width"],
    ["!!!", ""],
    ["a".repeat(60), "a".repeat(48)],
    ["x".repeat(47) + " y", "x".repeat(47)],
  ])("%s -> %s", (title, id) => expect(idFromTitle(title)).toBe(id));
});

describe("rows of key and value", () => {
  it("leaves out rows without a key, trims keys, and the later of two equal keys holds", () => {
    expect(pairsToMap([["a", "1"], ["", "lost"], [" b ", "2"], ["a", "3"]])).toEqual({ a: "3", b: "2" });
  });
  it("shows a value that is not text as its JSON", () => {
    expect(mapToPairs({ a: "x", n: 2, o: { k: true } })).toEqual([["a", "x"], ["n", "2"], ["o", '{"k":true}']]);
    expect(mapToPairs(null)).toEqual([]);
  });
});
