// An MCP server that signs clients in by the MCP authorization standard,
// assembled from the SDK's server side: its authorization router (metadata,
// /authorize, /token, /register), its Bearer middleware and its streamable
// HTTP transport, on 127.0.0.1. The consent step approves at once, so an
// HTTP client following redirects plays the user's browser.
//
// Usage: node auth_server.mjs '<options JSON>'   (prints "listening <port>")
// Options:
//   registration  "dynamic" (default), "document" (client ID metadata
//                 documents; the document's contents are given as
//                 "document"), or "manual" (only the client "manual-client"
//                 with the secret "s3cret", nothing else registers)
//   auth_method   the one token-endpoint method listed and accepted:
//                 "none", "client_secret_post" or "client_secret_basic"
//   scopes        "header": the 401 names scope "mcp:read"; "metadata": the
//                 resource metadata lists ["mcp:read", "mcp:write"]
//   step_up       the tool "admin_echo" wants the scope "admin" (403 with
//                 insufficient_scope otherwise)
//   legacy        no resource metadata; the server is its own authorization
//                 server, found at its origin (the older revision)
// GET /stats {"authorize": [query...], "token": [form... with "basic"], "register": n}
import { randomUUID } from "node:crypto";

import express from "express";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { createOAuthMetadata, mcpAuthRouter } from "@modelcontextprotocol/sdk/server/auth/router.js";
import { requireBearerAuth } from "@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js";
import * as z from "zod";

const options = JSON.parse(process.argv[2] || "{}");
const stats = { authorize: [], token: [], register: 0 };

const clients = new Map();
if (options.registration === "manual")
  clients.set("manual-client", {
    client_id: "manual-client",
    client_secret: options.auth_method === "none" ? undefined : "s3cret",
    redirect_uris: ["http://127.0.0.1/callback"],
    token_endpoint_auth_method: options.auth_method || "client_secret_post",
  });
const store = {
  async getClient(id) {
    if (options.registration === "document" && id === options.document?.client_id) return options.document;
    return clients.get(id);
  },
};
if ((options.registration || "dynamic") === "dynamic")
  store.registerClient = async (client) => {
    stats.register += 1;
    clients.set(client.client_id, client);
    return client;
  };

const codes = new Map();
const tokens = new Map();
const provider = {
  get clientsStore() {
    return store;
  },
  async authorize(client, params, res) {
    const code = randomUUID();
    codes.set(code, { client, params });
    const target = new URL(params.redirectUri);
    target.searchParams.set("code", code);
    if (params.state !== undefined) target.searchParams.set("state", params.state);
    res.redirect(302, target.href);
  },
  async challengeForAuthorizationCode(client, code) {
    return codes.get(code).params.codeChallenge;
  },
  async exchangeAuthorizationCode(client, code, verifier, redirectUri, resource) {
    const grant = codes.get(code);
    codes.delete(code);
    if (!grant || grant.client.client_id !== client.client_id) throw new Error("unknown code");
    return issue(client, grant.params.scopes || [], resource);
  },
  async exchangeRefreshToken(client, refreshToken, scopes, resource) {
    const old = tokens.get(refreshToken);
    if (!old || old.refresh !== true) throw new Error("unknown refresh token");
    tokens.delete(refreshToken);
    return issue(client, old.scopes, resource);
  },
  async verifyAccessToken(token) {
    const t = tokens.get(token);
    if (!t || t.refresh) throw new (await import("@modelcontextprotocol/sdk/server/auth/errors.js")).InvalidTokenError("unknown token");
    return { token, clientId: t.clientId, scopes: t.scopes, expiresAt: t.expiresAt, resource: t.resource };
  },
};

function issue(client, scopes, resource) {
  const access = `at-${randomUUID()}`;
  const refresh = `rt-${randomUUID()}`;
  const expiresAt = Math.floor(Date.now() / 1000) + 3600;
  tokens.set(access, { clientId: client.client_id, scopes, expiresAt, resource });
  tokens.set(refresh, { refresh: true, scopes });
  return { access_token: access, token_type: "Bearer", expires_in: 3600, refresh_token: refresh, scope: scopes.join(" ") };
}

function buildServer() {
  const server = new McpServer({ name: "pelunox-auth-peer", version: "0.1.0" });
  server.registerTool("echo", { description: "Returns the text", inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: "text", text }] }));
  server.registerTool("admin_echo", { description: "Returns the text, for admins", inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: "text", text: `admin: ${text}` }] }));
  return server;
}

const app = express();
const httpServer = app.listen(0, "127.0.0.1", () => {
  const port = httpServer.address().port;
  const origin = `http://127.0.0.1:${port}`;
  const resource = new URL(`${origin}/mcp`);

  // The token endpoint's methods: the SDK reads client_secret_post and
  // none; Basic is taken from the header here, and only the listed method
  // is accepted.
  const method = options.auth_method || "none";
  app.use("/token", express.urlencoded({ extended: false }), (req, res, next) => {
    const header = req.headers.authorization || "";
    const entry = { ...req.body, basic: header.startsWith("Basic ") };
    stats.token.push(entry);
    if (method === "client_secret_basic") {
      if (!entry.basic || req.body.client_secret) return res.status(401).json({ error: "invalid_client" });
      const [id, secret] = Buffer.from(header.slice(6), "base64").toString().split(":").map(decodeURIComponent);
      req.body.client_id = id;
      req.body.client_secret = secret;
    } else if (entry.basic || (method === "none" && req.body.client_secret)) {
      return res.status(401).json({ error: "invalid_client" });
    }
    next();
  });
  app.use("/authorize", (req, res, next) => {
    stats.authorize.push(Object.fromEntries(new URL(req.url, origin).searchParams));
    next();
  });
  app.get("/stats", (req, res) => res.json(stats));

  const router = mcpAuthRouter({
    provider,
    issuerUrl: new URL(origin),
    resourceServerUrl: resource,
    scopesSupported: options.scopes === "metadata" ? ["mcp:read", "mcp:write"] : undefined,
  });
  // The metadata as the options want it, ahead of the router's own.
  const metadata = createOAuthMetadata({ provider, issuerUrl: new URL(origin), scopesSupported: undefined });
  metadata.token_endpoint_auth_methods_supported = [method];
  if (options.registration === "document") metadata.client_id_metadata_document_supported = true;
  app.get("/.well-known/oauth-authorization-server", (req, res) => res.json(metadata));
  app.use((req, res, next) => {
    if (options.legacy && req.path.startsWith("/.well-known/oauth-protected-resource")) return res.status(404).end();
    next();
  });
  app.use(router);

  const prm = `${origin}/.well-known/oauth-protected-resource/mcp`;
  const bearer = requireBearerAuth({
    verifier: provider,
    resourceMetadataUrl: options.legacy ? undefined : prm,
    requiredScopes: options.scopes === "header" ? ["mcp:read"] : [],
  });
  const sessions = new Map();
  app.all("/mcp", bearer, express.json(), async (req, res) => {
    if (options.step_up && req.body?.method === "tools/call" && req.body.params?.name === "admin_echo" &&
        !req.auth.scopes.includes("admin")) {
      res.set("WWW-Authenticate", `Bearer error="insufficient_scope", scope="admin", resource_metadata="${prm}"`);
      return res.status(403).json({ error: "insufficient_scope" });
    }
    const sid = req.headers["mcp-session-id"];
    let transport = sid ? sessions.get(sid) : undefined;
    if (!transport) {
      if (req.method !== "POST") return res.status(405).end();
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      await buildServer().connect(transport);
    }
    await transport.handleRequest(req, res, req.body);
  });
  console.log(`listening ${port}`);
});
