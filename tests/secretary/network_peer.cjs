// The realtime peer of the network app tests: every connection is greeted
// with the events given as JSON on the command line, one frame each, and
// then held open. Prints "ready <port>".
const { WebSocketServer } = require("ws");

const frames = JSON.parse(process.argv[2] || "[]");
const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
server.on("connection", (ws) => {
  for (const frame of frames) ws.send(JSON.stringify(frame));
});
server.on("listening", () => {
  process.stdout.write(`ready ${server.address().port}\n`);
});
