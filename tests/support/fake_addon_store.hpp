#pragma once
// A fake of the maker's addon store on 127.0.0.1, on top of ScriptedServer:
// it serves the catalogue (every kind and each kind's path), item details,
// archive downloads, publishing (multipart, read back into its parts) and
// the feedback requests, and records every request. A path can be given a
// fixed reply instead (an error status, an empty or non-JSON body, a slow
// answer).
//
//   FakeAddonStore store;
//   store.add_item("pdf-tools", "skill", zip_bytes);
//   TempEnv env("PELUNOX_STORE_URL", store.base());

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::test {

struct MultipartPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string data;
};

// The parts of a multipart/form-data body (boundary from the Content-Type).
std::vector<MultipartPart> parse_multipart(const Received& request);

class FakeAddonStore {
public:
    FakeAddonStore();

    // The store base ("http://127.0.0.1:<port>/api/addons").
    std::string base() const;

    // An item: its detail ({"skill": {"name", "type", ...}}), its archive at
    // "<name>/download" and its place in the catalogue.
    void add_item(const std::string& name, const std::string& type, std::string archive, std::string version = "1.0.0");
    // The body of GET <base> and of each kind's catalogue path; by default
    // {"skills": [every item]}.
    void set_catalogue(std::string body);
    // Every request whose target is exactly `path` (below the base, e.g.
    // "/x/detail" -> "/x") gets this reply.
    void reply_at(const std::string& path, Reply reply);
    // The answer of every feedback and publish request (default 200 {"ok": true}).
    void set_action_reply(Reply reply);

    std::vector<Received> requests() const { return server_.requests(); }
    // The requests whose target is `path` below the base.
    std::vector<Received> requests_to(std::string_view path) const;

private:
    Reply answer(const Received& request);

    ScriptedServer server_;
    mutable std::mutex mu_;
    Json items_ = Json::array();
    std::map<std::string, std::string> archives_;
    std::map<std::string, Json> details_;
    std::optional<std::string> catalogue_;
    std::map<std::string, Reply> fixed_;
    std::optional<Reply> action_reply_;
};

}  // namespace pelunox::test
