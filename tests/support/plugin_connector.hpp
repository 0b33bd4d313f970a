#pragma once
// A connector kind served by a plugin, as a real peer: a python3 service that
// the real plugin manager runs on 127.0.0.1 and that keeps every
// "/connector/send" and "/connector/call" body it gets, one JSON line each,
// in received.jsonl of its plugin folder, with the bytes of each file an
// interface call names ("file", "file_path", "path") read from its path as
// the call comes (in "files"). A send answers
// {"ok": true, "result": "delivered to <to>"}; a call answers
// {"ok": true, "result": "<interface> done with <args as JSON>"}. Its one
// agent tool, mobile_add_contact, answers "stored <phone>".
// Header only: a test that includes it reads its own files.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace pelunox::test {

inline constexpr const char* kRecordingConnectorService = R"PY(import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = sys.argv[1:]
port = int(args[args.index('--port') + 1])
log = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'received.jsonl')


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def answer(self, data):
        raw = json.dumps(data).encode()
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(raw)))
        self.end_headers()
        self.wfile.write(raw)

    def do_GET(self):
        self.answer({'ok': True})

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get('Content-Length') or 0)) or b'null')
        # A file an interface call names is read as a channel reads it to
        # send it: by its path, when the call comes.
        sent = {}
        call_args = body.get('args') if isinstance(body, dict) else None
        for key in ('file', 'file_path', 'path'):
            if isinstance(call_args, dict) and isinstance(call_args.get(key), str):
                try:
                    with open(call_args[key], 'rb') as named:
                        sent[key] = named.read().decode('utf-8', 'replace')
                except OSError as e:
                    sent[key] = 'unreadable: ' + str(e)
        with open(log, 'a') as f:
            f.write(json.dumps({'path': self.path, 'body': body, 'files': sent}) + '\n')
        if self.path.startswith('/tools/'):
            self.answer({'ok': True, 'result': 'stored ' + str(body.get('phone'))})
        elif self.path == '/connector/send':
            self.answer({'ok': True, 'result': 'delivered to ' + str(body.get('to'))})
        else:
            self.answer({'ok': True, 'result': str(body.get('interface')) + ' done with ' +
                         json.dumps(body.get('args'), sort_keys=True)})


ThreadingHTTPServer(('127.0.0.1', port), Handler).serve_forever()
)PY";

struct RecordingConnector {
    std::filesystem::path folder;

    // The plugin `plugin` under <data>/config/plugins, providing the kind
    // `kind`. Write it before the plugin manager starts.
    static RecordingConnector install(const std::filesystem::path& data_dir, const std::string& plugin = "chatbox",
                                      const std::string& kind = "chatbox")
    {
        RecordingConnector c{data_dir / "config" / "plugins" / plugin};
        write_text(c.folder / ".claude-plugin" / "plugin.json",
                   R"({"name": ")" + plugin + R"(", "version": "1.0.0",)"
                   R"( "pelunox": {"runtime": {"type": "python", "entry": "service.py"}}})");
        write_text(c.folder / "tools.json",
                   R"([{"name": "mobile_add_contact", "description": "Saves a contact on the paired phone."}])");
        write_text(c.folder / "setup.sh", "true\n");
        write_text(c.folder / "service.py", kRecordingConnectorService);
        write_text(c.folder / "connectors" / kind / "connector.toml",
                   "name = \"" + kind + "\"\nversion = \"1\"\nruntime = \"plugin:" + plugin + "\"\n");
        return c;
    }

    // Every body the service got, in order: {"path", "body"}.
    std::vector<nlohmann::ordered_json> received() const
    {
        std::vector<nlohmann::ordered_json> out;
        std::ifstream in(folder / "received.jsonl");
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                out.push_back(nlohmann::ordered_json::parse(line));
        return out;
    }
    // The bodies of sends only.
    std::vector<nlohmann::ordered_json> sends() const
    {
        std::vector<nlohmann::ordered_json> out;
        for (auto& r : received())
            if (r["path"] == "/connector/send")
                out.push_back(r["body"]);
        return out;
    }
};

}  // namespace pelunox::test
