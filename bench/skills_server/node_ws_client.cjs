// The node reference for the WebSocket echo: `node node_ws_client.cjs <url>
// <rounds>` sends one binary message and waits for its echo, <rounds> times,
// and prints the milliseconds taken.
const WebSocket = require("ws");
const [url, rounds] = [process.argv[2], Number(process.argv[3])];
const ws = new WebSocket(url);
ws.on("open", () => {
  let left = rounds;
  const started = process.hrtime.bigint();
  ws.on("message", () => {
    if (--left === 0) {
      console.log(Number(process.hrtime.bigint() - started) / 1e6);
      ws.close();
      return;
    }
    ws.send(Buffer.from("ping"));
  });
  ws.send(Buffer.from("ping"));
});
