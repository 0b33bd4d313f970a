// The WebSocket peer of the endpoint WebSocket tests and benchmark: an echo
// server (text as text, binary as binary) with a few commands, the same
// behind TLS with the certificate given on the command line, and a TCP
// port that accepts and never answers the handshake.
// Prints "ready <ws port> <silent port> <wss port>".
const fs = require("fs");
const https = require("https");
const net = require("net");
const { WebSocketServer } = require("ws");

function serve(wss) {
  wss.on("connection", (ws) => {
    ws.on("message", (data, isBinary) => {
      const text = data.toString("latin1");
      if (text.startsWith("burst:")) {
        const n = Number(text.slice(6));
        for (let i = 0; i < n; i++) ws.send("f" + i);
      } else if (text === "three-close") {
        ws.send("f0");
        ws.send("f1");
        ws.send("f2");
        ws.close(1000, "bye");
      } else if (text.startsWith("text:")) {
        ws.send(data.subarray(5).toString("utf8"));
      } else {
        ws.send(data, { binary: isBinary });
      }
    });
  });
}

const plain = new WebSocketServer({ host: "127.0.0.1", port: 0 });
serve(plain);
const silent = net.createServer(() => {});
const [certFile, keyFile] = process.argv.slice(2);
const tlsServer = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) });
serve(new WebSocketServer({ server: tlsServer }));
plain.on("listening", () => {
  silent.listen(0, "127.0.0.1", () => {
    tlsServer.listen(0, "127.0.0.1", () => {
      console.log(`ready ${plain.address().port} ${silent.address().port} ${tlsServer.address().port}`);
    });
  });
});
