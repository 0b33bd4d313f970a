// A small MCP server for the tests and benchmarks of the mcp module, built on
// the SDK and serving both HTTP transports on 127.0.0.1:
//   /mcp                     streamable HTTP (a session per client)
//   /sse and /messages       the legacy HTTP transport with an event stream
//   /secure/mcp              streamable HTTP that wants "Authorization: Bearer"
//                            with a token this server issued (else 401)
// and the authorization server of /secure/mcp, for the public client
// "pelunox" with PKCE S256:
//   <any path>/.well-known/oauth-authorization-server   the endpoints
//   /authorize   checks the request and answers 302 to redirect_uri?code=..
//   /token       authorization_code (PKCE, redirect_uri and client_id
//                checked; a code is spent once) and refresh_token (rotated:
//                each refresh token is spent once); tokens live 3600 s
//   /oauth/stats {"exchanges": n, "refreshes": n, "refused": n}
//   /oauth/expire   every access token issued so far stops being accepted
//                   (the refresh tokens still are), as when they run out
//   /oauth/revoke   the access and the refresh tokens issued so far, both
// Usage: node test_server.mjs <port>   (prints "listening <port>" when ready;
//                                       SIGTERM stops listening, then exits)
//        node test_server.mjs --stdio  (the same tools over standard input and
//                                       output, one server, no HTTP)
//
// Tools: echo {text}, image, fail, slow {ms, text} (over HTTP it prints
// "slow <text>" as it starts), notify, ask_client,
// structured; a text resource test://hello; a prompt "greet" {name}.
import { createHash, randomBytes, randomUUID } from "node:crypto";
import http from "node:http";

import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { SSEServerTransport } from "@modelcontextprotocol/sdk/server/sse.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import * as z from "zod";

// A 1x1 transparent PNG.
const PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

// Over HTTP, standard output is free for what a test waits on.
const overHttp = process.argv[2] !== "--stdio";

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
      if (overHttp) console.log(`slow ${text}`);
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

// ---- the authorization side ----

const codes = new Map(); // code -> { challenge, redirectUri }
const accessTokens = new Set();
const refreshTokens = new Set();
const stats = { exchanges: 0, refreshes: 0, refused: 0 };

function origin(req) {
  return `http://${req.headers.host}`;
}

function sendJson(res, status, value) {
  res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(value));
}

function refuse(res, error) {
  stats.refused += 1;
  sendJson(res, 400, { error });
}

function issueTokens() {
  const access = `at-${randomUUID()}`;
  const refresh = `rt-${randomUUID()}`;
  accessTokens.add(access);
  refreshTokens.add(refresh);
  return { access_token: access, token_type: "Bearer", refresh_token: refresh, expires_in: 3600, scope: "mcp" };
}

async function readForm(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return new URLSearchParams(Buffer.concat(chunks).toString("utf8"));
}

function authorize(url, res) {
  const q = url.searchParams;
  if (q.get("client_id") !== "pelunox" || q.get("response_type") !== "code" ||
      q.get("code_challenge_method") !== "S256" || !q.get("code_challenge") || !q.get("redirect_uri")) {
    refuse(res, "invalid_request");
    return;
  }
  // A code with "+", "/" and "=" in it: the callback must decode it.
  const code = randomBytes(24).toString("base64");
  codes.set(code, { challenge: q.get("code_challenge"), redirectUri: q.get("redirect_uri") });
  const target = new URL(q.get("redirect_uri"));
  target.searchParams.set("code", code);
  res.writeHead(302, { Location: target.toString() }).end();
}

async function token(req, res) {
  const form = await readForm(req);
  if (form.get("client_id") !== "pelunox") {
    refuse(res, "invalid_client");
    return;
  }
  if (form.get("grant_type") === "authorization_code") {
    const grant = codes.get(form.get("code"));
    codes.delete(form.get("code"));
    const verifier = form.get("code_verifier") || "";
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    if (!grant || grant.challenge !== challenge || grant.redirectUri !== form.get("redirect_uri")) {
      refuse(res, "invalid_grant");
      return;
    }
    stats.exchanges += 1;
    sendJson(res, 200, issueTokens());
    return;
  }
  if (form.get("grant_type") === "refresh_token") {
    if (!refreshTokens.delete(form.get("refresh_token"))) {
      refuse(res, "invalid_grant");
      return;
    }
    stats.refreshes += 1;
    sendJson(res, 200, issueTokens());
    return;
  }
  refuse(res, "unsupported_grant_type");
}

function bearerAccepted(req) {
  const header = req.headers.authorization || "";
  return header.startsWith("Bearer ") && accessTokens.has(header.slice(7));
}

// ---- the MCP endpoints ----

async function streamableHttp(req, res) {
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
}

const httpServer = http.createServer(async (req, res) => {
  try {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname.endsWith("/.well-known/oauth-authorization-server")) {
      sendJson(res, 200, {
        issuer: origin(req),
        authorization_endpoint: `${origin(req)}/authorize`,
        token_endpoint: `${origin(req)}/token`,
        response_types_supported: ["code"],
        code_challenge_methods_supported: ["S256"],
      });
      return;
    }
    if (url.pathname === "/authorize" && req.method === "GET") {
      authorize(url, res);
      return;
    }
    if (url.pathname === "/token" && req.method === "POST") {
      await token(req, res);
      return;
    }
    if (url.pathname === "/oauth/stats") {
      sendJson(res, 200, stats);
      return;
    }
    if (url.pathname === "/oauth/expire" || url.pathname === "/oauth/revoke") {
      accessTokens.clear();
      if (url.pathname === "/oauth/revoke") refreshTokens.clear();
      sendJson(res, 200, { ok: true });
      return;
    }
    if (url.pathname === "/secure/mcp") {
      if (!bearerAccepted(req)) {
        res.writeHead(401, { "WWW-Authenticate": "Bearer" }).end("unauthorized");
        return;
      }
      await streamableHttp(req, res);
      return;
    }
    if (url.pathname === "/mcp") {
      await streamableHttp(req, res);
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

if (!overHttp) {
  await buildServer().connect(new StdioServerTransport());
} else {
  const port = Number(process.argv[2] || 0);
  httpServer.listen(port, "127.0.0.1", () => {
    console.log(`listening ${httpServer.address().port}`);
  });
  // Asked to end, the server closes its listening socket before the
  // connections go with the process: a client whose request was cut finds
  // the port closed, never a listener about to vanish that takes its next
  // request and then resets it. (A killed process lets go of its sockets
  // one at a time, the listening one after connections it served.)
  process.on("SIGTERM", () => {
    httpServer.close();
    process.exit(0);
  });
}
