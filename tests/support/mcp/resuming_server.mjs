// An MCP server on the SDK's streamable HTTP transport that uses what the
// transport allows a server to do with its streams: it keeps an event store
// (so streams can be resumed with Last-Event-ID), names a retry of 100 ms
// in its priming events, closes every GET stream one second after it
// opened, and the tool "cut" closes its own reply stream before answering.
// Usage: node resuming_server.mjs   (prints "listening <port>")
// GET /stats {"gets", "resumed_gets" (with Last-Event-ID), "closed_gets", "cuts"}
import { randomUUID } from "node:crypto";
import http from "node:http";

import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { InMemoryEventStore } from "@modelcontextprotocol/sdk/examples/shared/inMemoryEventStore.js";
import * as z from "zod";

const stats = { gets: 0, resumed_gets: 0, closed_gets: 0, cuts: 0 };

function buildServer() {
  const server = new McpServer({ name: "pelunox-resuming-peer", version: "0.1.0" });
  server.registerTool("echo", { description: "Returns the text", inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: "text", text }] }));
  server.registerTool("cut", { description: "Cuts its stream, then answers", inputSchema: { text: z.string() } },
    async ({ text }, extra) => {
      stats.cuts += 1;
      extra.closeSSEStream?.();
      await new Promise((resolve) => setTimeout(resolve, 300));
      return { content: [{ type: "text", text: `after the cut: ${text}` }] };
    });
  return server;
}

const sessions = new Map();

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
      res.writeHead(404).end();
      return;
    }
    const sid = req.headers["mcp-session-id"];
    let transport = sid ? sessions.get(sid) : undefined;
    if (req.method === "GET" && transport) {
      stats.gets += 1;
      if (req.headers["last-event-id"]) stats.resumed_gets += 1;
      else
        setTimeout(() => {
          stats.closed_gets += 1;
          transport.closeStandaloneSSEStream();
        }, 1000);
      await transport.handleRequest(req, res);
      return;
    }
    const body = req.method === "POST" ? await readBody(req) : undefined;
    if (!transport) {
      if (req.method !== "POST") {
        res.writeHead(400).end("no session");
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        eventStore: new InMemoryEventStore(),
        retryInterval: 100,
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      await buildServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  } catch (e) {
    if (!res.headersSent) res.writeHead(500).end(String(e));
  }
});

httpServer.listen(0, "127.0.0.1", () => console.log(`listening ${httpServer.address().port}`));
