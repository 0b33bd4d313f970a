// A small MCP server for the tests and benchmarks of the mcp module, built on
// the SDK and serving both HTTP transports on 127.0.0.1:
//   /mcp                     streamable HTTP (a session per client)
//   /sse and /messages       the legacy HTTP transport with an event stream
// Usage: node test_server.mjs <port>   (prints "listening <port>" when ready)
//
// Tools: echo {text}, image, fail, slow {ms, text}, notify, ask_client,
// structured; a text resource test://hello; a prompt "greet" {name}.
import { randomUUID } from "node:crypto";
import http from "node:http";

import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { SSEServerTransport } from "@modelcontextprotocol/sdk/server/sse.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import * as z from "zod";

// A 1x1 transparent PNG.
const PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

function buildServer() {
  const server = new McpServer(
    { name: "pelunox-test-server", version: "0.1.0" },
    { capabilities: { logging: {} }, instructions: "Test server of the mcp module." },
  );
  server.registerTool(
    "echo",
    { description: "Returns the text", inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: "text", text }] }),
  );
  server.registerTool("image", { description: "Returns a PNG" }, async () => ({
    content: [{ type: "image", data: PNG, mimeType: "image/png" }],
  }));
  server.registerTool("fail", { description: "Reports its own failure" }, async () => ({
    content: [{ type: "text", text: "boom" }],
    isError: true,
  }));
  server.registerTool(
    "slow",
    { description: "Answers after ms milliseconds", inputSchema: { ms: z.number(), text: z.string() } },
    async ({ ms, text }) => {
      await new Promise((resolve) => setTimeout(resolve, ms));
      return { content: [{ type: "text", text }] };
    },
  );
  server.registerTool("notify", { description: "Sends change notifications" }, async () => {
    server.sendToolListChanged();
    await server.server.sendResourceUpdated({ uri: "test://hello" });
    await server.server.sendLoggingMessage({ level: "info", data: "a log line" });
    server.sendPromptListChanged();
    return { content: [{ type: "text", text: "sent" }] };
  });
  server.registerTool("ask_client", { description: "Sends requests to the client" }, async () => {
    const lines = [];
    await server.server.ping();
    lines.push("ping ok");
    const roots = await server.server.listRoots();
    lines.push(`roots ${JSON.stringify(roots.roots)}`);
    try {
      await server.server.createMessage({ messages: [], maxTokens: 1 });
      lines.push("sampling answered");
    } catch (e) {
      lines.push(`sampling error ${e.code}`);
    }
    return { content: [{ type: "text", text: lines.join("\n") }] };
  });
  server.registerTool(
    "structured",
    { description: "Answers with structured content only", outputSchema: { n: z.number() } },
    async () => ({ content: [], structuredContent: { n: 7 } }),
  );
  server.registerResource("hello", "test://hello", { mimeType: "text/plain", description: "A greeting" }, async (uri) => ({
    contents: [{ uri: uri.href, mimeType: "text/plain", text: "hello world" }],
  }));
  server.registerPrompt(
    "greet",
    { description: "Greets someone", argsSchema: { name: z.string() } },
    ({ name }) => ({
      description: "A greeting",
      messages: [{ role: "user", content: { type: "text", text: `Hello, ${name}!` } }],
    }),
  );
  return server;
}

const streamable = new Map();
const legacy = new Map();

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  const text = Buffer.concat(chunks).toString("utf8");
  return text ? JSON.parse(text) : undefined;
}

const httpServer = http.createServer(async (req, res) => {
  try {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/mcp") {
      const sid = req.headers["mcp-session-id"];
      if (req.method === "POST") {
        const body = await readBody(req);
        let transport = sid ? streamable.get(sid) : undefined;
        if (!transport) {
          transport = new StreamableHTTPServerTransport({
            sessionIdGenerator: () => randomUUID(),
            onsessioninitialized: (id) => streamable.set(id, transport),
          });
          transport.onclose = () => transport.sessionId && streamable.delete(transport.sessionId);
          await buildServer().connect(transport);
        }
        await transport.handleRequest(req, res, body);
        return;
      }
      const transport = sid ? streamable.get(sid) : undefined;
      if (!transport) {
        res.writeHead(400).end("unknown session");
        return;
      }
      await transport.handleRequest(req, res);
      return;
    }
    if (url.pathname === "/sse" && req.method === "GET") {
      const transport = new SSEServerTransport("/messages", res);
      legacy.set(transport.sessionId, transport);
      res.on("close", () => legacy.delete(transport.sessionId));
      await buildServer().connect(transport);
      return;
    }
    if (url.pathname === "/messages" && req.method === "POST") {
      const transport = legacy.get(url.searchParams.get("sessionId"));
      if (!transport) {
        res.writeHead(404).end("unknown session");
        return;
      }
      await transport.handlePostMessage(req, res, await readBody(req));
      return;
    }
    res.writeHead(404).end("not found");
  } catch (e) {
    if (!res.headersSent) res.writeHead(500).end(String(e));
  }
});

const port = Number(process.argv[2] || 0);
httpServer.listen(port, "127.0.0.1", () => {
  console.log(`listening ${httpServer.address().port}`);
});
