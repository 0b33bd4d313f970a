// The reference server of the dispatch benchmark: node's http server running
// the same handler as the script plugin. Prints "ready <port>".
import http from "node:http";
import fs from "node:fs";
import vm from "node:vm";

vm.runInThisContext(fs.readFileSync(new URL("./dispatch_handler.js", import.meta.url), "utf8"));
const server = http.createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", async () => {
    const [path, query = ""] = req.url.split(/\?(.*)/s);
    const text = await globalThis.__pnDispatch(req.method, path, query, Buffer.concat(chunks).toString("utf8"));
    res.writeHead(200, { "content-type": "application/json" });
    res.end(text);
  });
});
server.listen(0, "127.0.0.1", () => console.log(`ready ${server.address().port}`));
