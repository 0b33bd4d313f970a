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

import { toolNames } from "./Designer";

describe("an MCP server's tools by the name a step keeps", () => {
  it("drops the server's prefix, also where the server's name has characters a tool name cannot", () => {
    expect(toolNames("memory", [{ name: "mcp_memory_read_graph" }, { name: "other" }])).toEqual(["read_graph", "other"]);
    expect(toolNames("my-files", [{ name: "mcp_my_files_read" }])).toEqual(["read"]);
    expect(toolNames("نوت😀", [{ name: "mcp______read" }])).toEqual(["read"]);
  });
});
