import { describe, expect, it, vi } from "vitest";
import { RENDERERS } from "./render";

// What a model, a tool or a skill hands over is shown only in safe forms:
// pictures as image data, pages in a sandbox, sound as audio data.
describe("parts carrying addresses", () => {
  const png = "data:image/png;base64,iVBORw0KGgo=";
  const cases: [string, any, string, string[]][] = [
    ["a tool's picture in data form", { type: "tool", name: "screenshot", state: "complete", images: [png] }, "img", [png]],
    ["a tool's picture as raw data", { type: "tool", name: "s", state: "complete", images: [{ data: "AAAA", mime: "image/png" }] }, "img",
      ["data:image/png;base64,AAAA"]],
    ["a tool's picture from elsewhere", { type: "tool", name: "s", state: "complete", images: ["https://x.org/a.png", "javascript:alert(1)"] }, "img", []],
    ["an attached picture", { type: "image", name: "a.png", mime: "image/png", dataUrl: png }, "img", [png]],
    ["an attached svg (scripts)", { type: "image", name: "a.svg", mime: "image/svg+xml", dataUrl: "data:image/svg+xml;base64,PHN2Zz4=" }, "img", []],
    ["a skill's page", { type: "embed", skill: "chart", url: "http://127.0.0.1:9000/view", height: 200 }, "iframe", ["http://127.0.0.1:9000/view"]],
    ["a skill's page as a script address", { type: "embed", skill: "chart", url: "javascript:alert(1)" }, "iframe", []],
    ["sound in data form", { type: "audio", url: "data:audio/wav;base64,UklGRg==" }, "audio", ["data:audio/wav;base64,UklGRg=="]],
    ["sound from elsewhere", { type: "audio", url: "https://x.org/a.wav" }, "audio", []],
  ];
  it.each(cases)("%s", (_name, part, tag, sources) => {
    const node = RENDERERS[part.type](part);
    expect([...node.querySelectorAll(tag)].map((e) => e.getAttribute("src"))).toEqual(sources);
  });

  it("keeps a skill's page in a sandbox without the page's own origin", () => {
    const frame = RENDERERS.embed({ type: "embed", url: "https://x.org/", height: 99999 }).querySelector("iframe")!;
    expect(frame.getAttribute("sandbox")).not.toMatch(/allow-same-origin/);
    expect(frame.getAttribute("style")).toBe("height:2000px");
  });
});

describe("long tool results", () => {
  it("show their start and fold the rest", () => {
    const output = Array.from({ length: 100 }, (_, i) => "line " + i).join("\n");
    const node = RENDERERS.tool({ type: "tool", name: "run_bash", state: "complete", input: { command: "ls" }, output });
    const long = node.querySelector(".long")!;
    expect(long.querySelector(":scope > pre")!.textContent).toContain("line 23");
    expect(long.querySelector(":scope > pre")!.textContent).not.toContain("line 24");
    expect(long.querySelector(":scope > details pre")!.textContent).toBe(output);
  });
});

describe("code in a finished text", () => {
  it("is coloured from its text only, and not while it streams", async () => {
    const md = "```ts\nconst a = \"<img src=x onerror=alert(1)>\"; // note\n```";
    const done = RENDERERS.text({ type: "text", id: "text-1", text: md });
    const live = RENDERERS.text({ type: "text", id: "text-1", text: md, live: true });
    document.body.append(done, live);
    await vi.waitFor(() => expect(done.querySelector("code .hljs-keyword")?.textContent).toBe("const"));
    expect(done.querySelector("code")!.textContent).toBe("const a = \"<img src=x onerror=alert(1)>\"; // note\n");
    expect(done.querySelector("img")).toBeNull();
    expect(live.querySelector("code")!.children.length).toBe(0);
    done.remove();
    live.remove();
  });

  it("is coloured also when the text is drawn again before its colouring ended", async () => {
    const md = "```py\ndef again(): pass\n```";
    const first = RENDERERS.text({ type: "text", id: "text-2", text: md });
    const second = RENDERERS.text({ type: "text", id: "text-2", text: md });
    document.body.append(second);
    await vi.waitFor(() => expect(second.querySelector("code .hljs-keyword")?.textContent).toBe("def"));
    expect(first.isConnected).toBe(false);
    second.remove();
  });
});

// A streaming text's blocks that did not change are the same nodes in
// each new drawing; what it draws is what the whole text draws.
describe("a text drawn as it streams", () => {
  it("keeps the nodes of its finished blocks and draws what the whole text draws", async () => {
    const { markdown } = await import("./markdown");
    const text = "First **block** stays.\n\n- a list\n- that grows\n\n```sh\nmake\n```\n\nLast words";
    let first: Node | null = null;
    for (let end = 30; end <= text.length; end += 4) {
      const box = RENDERERS.text({ type: "text", id: "text-streamed", text: text.slice(0, end), live: true });
      first ??= box.firstChild;
      expect(box.firstChild).toBe(first);
      // Its code blocks' heads (language, copy button) are the row's own.
      const heads = [...box.querySelectorAll("pre > .code-head")];
      expect(heads.length).toBe(box.querySelectorAll("pre").length);
      const drawn = box.cloneNode(true) as HTMLElement;
      drawn.querySelectorAll(".code-head").forEach((h) => h.remove());
      expect(drawn.innerHTML).toBe(markdown(text.slice(0, end)));
    }
  });
});

// The search a provider ran on its own side: the results as links (web
// pages only), and whatever else it answered as it is.
describe("a provider's web search", () => {
  const part = (output: string, query = "rust (lang) news") =>
    ({ type: "tool", id: "tool-provider-0123456789ab", name: "web_search", state: "complete", input: query ? { query } : {}, output });
  const results = (node: HTMLElement) => [...node.querySelectorAll(".results li")].map((li) => {
    const a = li.querySelector("a");
    return a ? [a.textContent, a.getAttribute("href")] : [li.textContent];
  });
  const cases: [string, string, string[][]][] = [
    ["titles and addresses, also with brackets in them",
      "- Rust 1.90 (released) (https://blog.example.org/rust(1.90))\n- No address\n-  (https://example.org/only)",
      [["Rust 1.90 (released)", "https://blog.example.org/rust(1.90)"], ["No address"], ["https://example.org/only", "https://example.org/only"]]],
    ["addresses that are not web pages stay text", "- Trap (javascript:alert(1))", [["Trap javascript:alert(1)"]]],
    ["no results", "", []],
    ["no result block", "null", []],
  ];
  it.each(cases)("%s", (_name, output, shown) => {
    const node = RENDERERS.tool(part(output));
    expect(results(node)).toEqual(shown);
    expect(node.querySelector("summary q")?.textContent).toBe("rust (lang) news");
    for (const a of node.querySelectorAll("a")) expect(a.getAttribute("rel")).toBe("noopener noreferrer");
  });

  it("shows an answer that is no list of results as it is", () => {
    const node = RENDERERS.tool(part('{"type":"web_search_tool_result_error","error_code":"max_uses_exceeded"}', ""));
    expect(node.querySelector("pre")?.textContent).toContain("max_uses_exceeded");
    expect(node.querySelector("summary q")).toBeNull();
  });

  it("leaves a tool of the same name that the agent called to the tool renderer", () => {
    const node = RENDERERS.tool({ type: "tool", id: "tool-1-0", name: "web_search", state: "complete", input: { query: "x" }, output: "- A (https://a.org)" });
    expect(node.querySelector(".results")).toBeNull();
    expect(node.querySelector(".tool-name")?.textContent).toBe("web_search");
  });
});
