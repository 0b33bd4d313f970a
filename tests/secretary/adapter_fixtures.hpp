#pragma once
// The protocol server of the adapter tests' skills.

namespace pelunox::test {

// A node program run as a skill's server (`--port P --dir D`): answers
// each action from a table, echoes what it was sent, counts the calls (all,
// and per action) or never answers.
inline constexpr const char* kSkillServer = R"JS(
const http = require('http');
const argv = process.argv.slice(2);
const port = Number(argv[argv.indexOf('--port') + 1]);
const table = {
  ok: [200, '{"ok":true}'], empty_obj: [200, '{}'], note_empty: [200, '{"note":""}'], note_num: [200, '{"note":42}'],
  array: [200, '[1,2]'], null_body: [200, 'null'], ok_text_false: [200, '{"ok":"false"}'],
  refused_note: [200, '{"ok":false,"note":"x"}'], err500: [500, '{"error":"x"}'], ok500: [500, '{"ok":true,"note":"x"}'],
  err400obj: [400, '{"error":{"code":1}}'], html404: [404, '<html>no</html>'], no_content: [204, ''],
  blank200: [200, ''], garbage200: [200, 'sent, probably'],
  send_ok: [200, '{"note":"sent"}'], send_500: [500, '{"error":"down"}'], send_garbage: [200, 'sent, probably'],
};
let calls = 0;
const counts = {};
http.createServer((req, res) => {
  if (req.method === 'GET') { res.end('up'); return; }
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    const action = decodeURIComponent(req.url.slice('/api/call/'.length));
    if (action === 'calls') { res.end(JSON.stringify({note: String(calls)})); return; }
    if (action === 'counts') { res.end(JSON.stringify({note: JSON.stringify(counts)})); return; }
    calls++;
    counts[action] = (counts[action] || 0) + 1;
    if (action === 'echo') { res.end(JSON.stringify({note: body})); return; }
    if (action === 'hang') return;
    const [status, text] = table[action] || [404, '{"error":"no such action"}'];
    res.statusCode = status;
    res.end(text);
  });
}).listen(port, '127.0.0.1');
)JS";

}  // namespace pelunox::test
