import { describe, expect, it } from "vitest";
import { deliveryList, deliveryRows } from "./Designer";

describe("the report's targets as rows", () => {
  it("splits at the last bar and writes the same list back", () => {
    const list = ["desk|+1555", "a|b|c", "lonely"];
    expect(deliveryRows(list)).toEqual([["desk", "+1555"], ["a|b", "c"], ["lonely", ""]]);
    expect(deliveryList(deliveryRows(list))).toEqual(list);
    expect(deliveryList([[" ", "x"], [" desk ", "p"]])).toEqual(["desk|p"]);
  });
});
