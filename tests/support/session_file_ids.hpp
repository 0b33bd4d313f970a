#pragma once
// A session file as a reader that knows nothing of this program reads it:
// python's json module loads it whole and lists the ids of its messages.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace pelunox::test {

// The ids of the file's messages in order; checks on the way that the
// document is an object with the members a session file holds ("session",
// "messages", "todos"). Empty, with `complaint` saying why, when python
// cannot read it so.
inline std::vector<std::string> session_file_ids(const std::filesystem::path& file, std::string& complaint)
{
    platform::SpawnOptions o;
    o.program = "python3";
    o.args = {"-c",
              "import json,sys\n"
              "doc = json.load(open(sys.argv[1], encoding='utf-8'))\n"
              "assert isinstance(doc, dict) and set(doc) >= {'session', 'messages', 'todos'}, sorted(doc)\n"
              "assert isinstance(doc['messages'], list)\n"
              "for m in doc['messages']:\n"
              "    print(m['id'])\n",
              file.string()};
    auto r = platform::run_captured(o, {.timeout = std::chrono::seconds(30)});
    if (!r || !r->status || r->status->code != 0) {
        complaint = r ? r->err.text() : r.error().to_string();
        return {};
    }
    std::vector<std::string> ids;
    std::string out = r->out.text();
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        if (end > at)
            ids.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return ids;
}

}  // namespace pelunox::test
