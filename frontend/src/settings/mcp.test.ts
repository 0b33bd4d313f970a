// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { registerStrings } from "../i18n";
import { mcpBody } from "./McpView";
import { en } from "./strings.en";
import { fa } from "./strings.fa";
import { zh } from "./strings.zh";

registerStrings({ en, fa, zh });

const draft = { name: " files ", type: "stdio", command: " node ", args: "server.js\n\n--root\n/tmp/x y", env: [["ROOT", "/tmp"], ["", ""]] as [string, string][], url: "http://ignored", client_id: "", client_secret: "" };

describe("the body of an MCP server's file", () => {
  it.each([
    ["a program", draft, { name: "files", type: "stdio", command: "node", args: ["server.js", "--root", "/tmp/x y"], env: { ROOT: "/tmp" } }],
    ["an address without sign-in", { ...draft, type: "http", url: " https://mcp.example/mcp ", env: [] },
      { name: "files", type: "http", url: "https://mcp.example/mcp" }],
    // An empty secret is left out, so an edit keeps the stored one.
    ["an edit that keeps the secret", { ...draft, type: "sse", url: "https://x/sse", env: [], client_id: " cid " },
      { name: "files", type: "sse", url: "https://x/sse", oauth: { client_id: "cid" } }],
    ["a new secret", { ...draft, type: "http", url: "https://x", env: [], client_secret: " s p " },
      { name: "files", type: "http", url: "https://x", oauth: { client_secret: " s p " } }],
  ])("%s", (_, d, want) => {
    expect(mcpBody(d)).toEqual(want);
  });

  it("refuses an environment row with a value but no usable name", () => {
    for (const bad of [[["A", "1"], ["", "oops"]], [["A", "1"], ["B=C", "x"]], [["MY VAR", "x"]]] as [string, string][][])
      expect(() => mcpBody({ ...draft, env: bad })).toThrow(/^Row \d of the environment needs a name without “=” or spaces\.$/);
  });
});
