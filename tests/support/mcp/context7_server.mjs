// A documentation server for the tests of the web search chain: the two
// tools a library-documentation provider offers over streamable HTTP on
// 127.0.0.1 (/mcp), with canned, slow and error-flagged answers chosen by
// the library name:
//   resolve-library-id {libraryName, query}  "slow ..." answers after 3 s,
//                                            "broken ..." is flagged as an
//                                            error (500 characters of text)
//   query-docs {libraryId, query}            two documentation sections
//   /stats  {"sessions": n, "auth": [Authorization header of each session's
//           first request, "" when none]}
// Usage: node context7_server.mjs <port>   (prints "listening <port>")
import { randomUUID } from "node:crypto";
import http from "node:http";

import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import * as z from "zod";

const LIBRARIES = `Available Libraries:

- Title: React Router
- Context7-compatible library ID: /remix-run/react-router
- Description: Declarative routing
- Code Snippets: 812
- Trust Score: 9
----------
- Title: Vue
- Context7-compatible library ID: /vuejs/core
- Code Snippets: 300
`;

const DOCS = `### Loaders
Source: https://reactrouter.com/loaders
Loaders provide data to route components.
--------------------------------
### Actions
Actions handle form submissions.
`;

const stats = { sessions: 0, auth: [] };
const sessions = new Map();

function buildServer() {
  const server = new McpServer({ name: "docs-test-server", version: "0.1.0" });
  server.registerTool(
    "resolve-library-id",
    { description: "Finds libraries", inputSchema: { libraryName: z.string(), query: z.string() } },
    async ({ libraryName }) => {
      if (libraryName.startsWith("slow")) await new Promise((r) => setTimeout(r, 3000));
      if (libraryName.startsWith("broken"))
        return { content: [{ type: "text", text: "x".repeat(500) }], isError: true };
      return { content: [{ type: "text", text: LIBRARIES }] };
    },
  );
  server.registerTool(
    "query-docs",
    { description: "Documentation of a library", inputSchema: { libraryId: z.string(), query: z.string() } },
    async () => ({ content: [{ type: "text", text: DOCS }] }),
  );
  return server;
}

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  const text = Buffer.concat(chunks).toString("utf8");
  return text ? JSON.parse(text) : undefined;
}

const httpServer = http.createServer(async (req, res) => {
  try {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/stats") {
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(stats));
      return;
    }
    if (url.pathname !== "/mcp") {
      res.writeHead(404).end("not found");
      return;
    }
    const sid = req.headers["mcp-session-id"];
    let transport = sid ? sessions.get(sid) : undefined;
    if (req.method !== "POST") {
      if (!transport) {
        res.writeHead(400).end("unknown session");
        return;
      }
      await transport.handleRequest(req, res);
      return;
    }
    const body = await readBody(req);
    if (!transport) {
      stats.sessions += 1;
      stats.auth.push(req.headers.authorization || "");
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      transport.onclose = () => transport.sessionId && sessions.delete(transport.sessionId);
      await buildServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  } catch (e) {
    if (!res.headersSent) res.writeHead(500).end(String(e));
  }
});

httpServer.listen(Number(process.argv[2] || 0), "127.0.0.1", () => {
  console.log(`listening ${httpServer.address().port}`);
});
