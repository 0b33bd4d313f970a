// An external skill server in node for the supervisor tests:
// `node skill_server.js --port P --dir D`; GET / answers 200.
const http = require("http");
const argv = process.argv.slice(2);
const port = Number(argv[argv.indexOf("--port") + 1]);
console.log("node skill server starting");
http.createServer((req, res) => res.end("node skill server")).listen(port, "127.0.0.1");
