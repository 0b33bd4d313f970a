// The SDK's own client as a reference for the tests and benchmarks.
//   node reference_client.mjs list stdio <command> [args...]
//   node reference_client.mjs list http <url>
//       prints {"tools": [...], "resources": [...], "prompts": [...]} as listed
//   node reference_client.mjs bench <n> <tool> <json-args> stdio|http ...
//       calls the tool n times one after another and prints the round-trip
//       times in microseconds as a JSON list
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

function transportFor(kind, rest) {
  if (kind === "stdio") return new StdioClientTransport({ command: rest[0], args: rest.slice(1), stderr: "inherit" });
  if (kind === "http") return new StreamableHTTPClientTransport(new URL(rest[0]));
  throw new Error(`unknown transport ${kind}`);
}

const [mode, ...argv] = process.argv.slice(2);
const client = new Client({ name: "reference", version: "1.0.0" });
if (mode === "list") {
  await client.connect(transportFor(argv[0], argv.slice(1)));
  const caps = client.getServerCapabilities() ?? {};
  const out = { tools: [], resources: [], prompts: [] };
  if (caps.tools) out.tools = (await client.listTools()).tools;
  if (caps.resources) out.resources = (await client.listResources()).resources;
  if (caps.prompts) out.prompts = (await client.listPrompts()).prompts;
  console.log(JSON.stringify(out));
} else if (mode === "bench") {
  const [n, tool, args, kind, ...rest] = argv;
  await client.connect(transportFor(kind, rest));
  const times = [];
  for (let i = 0; i < Number(n); i++) {
    const start = process.hrtime.bigint();
    await client.callTool({ name: tool, arguments: JSON.parse(args) });
    times.push(Number((process.hrtime.bigint() - start) / 1000n));
  }
  console.log(JSON.stringify(times));
} else {
  throw new Error(`unknown mode ${mode}`);
}
await client.close();
