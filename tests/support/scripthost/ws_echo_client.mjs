// The reference client of the WebSocket benchmark: n sequential echo round
// trips of one message with npm's ws. Prints the elapsed milliseconds.
import WebSocket from "ws";

const [url, n, size] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
const ws = new WebSocket(url);
const message = "x".repeat(size);
ws.on("open", () => {
  let left = n;
  let started = 0;
  let first = true;
  ws.on("message", () => {
    if (first) {  // the greeting
      first = false;
      started = performance.now();
      ws.send(message);
      return;
    }
    if (--left === 0) {
      console.log((performance.now() - started).toFixed(1));
      ws.close();
      return;
    }
    ws.send(message);
  });
});
