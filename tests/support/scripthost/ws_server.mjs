// The WebSocket peer of the script host tests: echoes text and binary
// messages, and on request sends a ping, a pong or a close with a reason.
// A second port accepts TCP connections and never answers the handshake.
// Prints "ready <ws port> <silent port>" once both listen.
import net from "node:net";
import { WebSocketServer } from "ws";

const wss = new WebSocketServer({ host: "127.0.0.1", port: 0 });
wss.on("connection", (ws, req) => {
  ws.send(JSON.stringify({ hello: req.headers["x-test"] || "" }));
  ws.on("message", (data, isBinary) => {
    const text = isBinary ? null : data.toString();
    if (text === "ping-me") ws.ping();
    else if (text === "pong-me") ws.pong();
    else if (text === "close-me") ws.close(1000, "bye now");
    else if (text === "binary-me") ws.send(Buffer.from([0, 1, 255]), { binary: true });
    else if (text === "flood") for (let i = 0; i < 3; i++) ws.send("m" + i);
    else ws.send(data, { binary: isBinary });
  });
});
const silent = net.createServer(() => {});
wss.on("listening", () => {
  silent.listen(0, "127.0.0.1", () => {
    console.log(`ready ${wss.address().port} ${silent.address().port}`);
  });
});
