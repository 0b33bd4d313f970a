// The node reference for the endpoint round trip: an HTTP server on
// 127.0.0.1 that answers POST /api/call/<name> by running the endpoint's
// script in a fresh context, as the embedded server does.
// Usage: node node_endpoint_server.cjs <endpoint file>; prints "ready <port>".
const fs = require("fs");
const http = require("http");
const vm = require("vm");

const source = fs.readFileSync(process.argv[2], "utf8");
const server = http.createServer((req, res) => {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", async () => {
    const parsed = JSON.parse(body || "{}");
    const script = `(async () => { const args = ${JSON.stringify(parsed.args || {})};
      const r = await (async () => {\n${source}\n})(); return JSON.stringify(r === undefined ? {ok:true} : r); })()`;
    const text = await vm.runInNewContext(script, {});
    res.setHeader("Content-Type", "application/json");
    res.end(text);
  });
});
server.listen(0, "127.0.0.1", () => console.log(`ready ${server.address().port}`));
