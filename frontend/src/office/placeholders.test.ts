// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { placeholders } from "./RoomView";

describe("the names a trigger's texts fill in", () => {
  it.each([
    [{ template: "Week ${week} begins" }, ["week"]],
    [{ title: "Order ${what}", notes: "for ${who.name}, ${what} again" }, ["what", "who.name"]],
    [{ a: "$week {x} ${ } ${1x}" }, []],
    [null, []],
  ])("%j", (config, names) => expect(placeholders(config)).toEqual(names));
});
