// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { initialValue, linesToArgs, linesToEnv, schemaFields, typedValues, fieldChoices, type SchemaField } from "./forms";

describe("argument and environment lines", () => {
  it("keeps arguments in order and drops blank lines", () => {
    expect(linesToArgs("  -y\r\n\n@scope/server  \n/tmp/a b\n")).toEqual(["-y", "@scope/server", "/tmp/a b"]);
  });
  it.each([
    ["A=1\nB=x=y", { A: "1", B: "x=y" }, null],
    ["\n  A = 1\n", { A: " 1" }, null],
    ["A=1\nA=2", { A: "2" }, null],
    ["A=", { A: "" }, null],
    ["A=1\nnot a pair", { A: "1" }, 2],
    ["=value", {}, 1],
  ])("%j", (text, env, badLine) => {
    const got = linesToEnv(text);
    expect(got.badLine).toBe(badLine);
    if (badLine === null) expect(got.env).toEqual(env);
  });
});

describe("a skill's settings form", () => {
  const fields = schemaFields({
    fields: [
      { key: "port", type: "number", default: 3000 },
      { key: "loud", type: "boolean" },
      { key: "name" },
      { label: "no key" },
      "not a field",
    ],
  }) as SchemaField[];

  it("reads only fields with a key", () => {
    expect(fields.map((f) => f.key)).toEqual(["port", "loud", "name"]);
    expect(schemaFields({ fields: "x" })).toEqual([]);
    expect(schemaFields(null)).toEqual([]);
  });

  it("offers the stored value, else the default", () => {
    expect(fields.map((f) => initialValue(f, {}))).toEqual(["3000", false, ""]);
    expect(fields.map((f) => initialValue(f, { port: 8080, loud: true, name: "x" }))).toEqual(["8080", true, "x"]);
  });

  it.each([
    [{ port: "8080", loud: true, name: "42" }, { port: 8080, loud: true, name: "42" }],
    [{ port: "1.5", loud: false, name: "" }, { port: 1.5, loud: false, name: "" }],
    // An empty or unreadable number is sent as null: the schema's default applies.
    [{ port: "", loud: false }, { port: null, loud: false }],
    [{ port: "12abc" }, { port: null }],
    [{ other: "dropped" } as Record<string, string>, {}],
  ])("sends %j as %j", (entered, sent) => {
    expect(typedValues(fields, entered)).toEqual(sent);
  });

  it("gives choices as value and label", () => {
    expect(fieldChoices({ key: "k", choices: ["a", { value: 2, label: "Two" }] })).toEqual([
      { value: "a", label: "a" },
      { value: "2", label: "Two" },
    ]);
  });
});
