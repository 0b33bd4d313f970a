#pragma once
// The routed API for the team-room tests, with the room stream once more
// under "/test/groups/{gid}/events" with a short keep-alive period, and a
// way to compare answers whose ids and times are made by the server.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "api/api_fixture.hpp"
#include "api/groups_routes/catalogue.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"

namespace pelunox::test {

inline constexpr std::chrono::milliseconds kShortKeepAlive{300};

struct RoomsApi : RoutedApi {
    RoomsApi()
        : RoutedApi([this](api::Router& r) {
              auto st = state;
              (void)r.add(api::RouteMethod::Get, "/test/groups/{gid}/events",
                          api::SyncHandler([st](api::Request& req) {
                              return api::groups_routes::stream_group_events_every(st, req, kShortKeepAlive);
                          }));
          })
    {
        // The rooms here hold only the members the tests name: the Secretary
        // does not join them by itself.
        (void)secretary::manager_of(*app)->update_config("default", [](secretary::SecretaryConfig& c) -> Result<void> {
            c.auto_join_groups = false;
            return {};
        });
    }

    struct Answer {
        unsigned status;
        Json body;
        std::string text;
    };
    Answer ask(const std::string& method, const std::string& target, const std::string& body = {},
               std::vector<std::pair<std::string, std::string>> headers = {})
    {
        auto r = call(method, target, body, std::move(headers));
        auto v = parse_json(r.body);
        return {r.status, v ? *v : Json(r.body), r.body};
    }
};

// Server-made values replaced: times by "<t>", new 12-hex ids by "<id>".
inline Json masked(Json v)
{
    static const char* kTimes[] = {"created_at", "updated_at", "changed_at"};
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            bool time = false;
            for (const char* k : kTimes)
                time = time || it.key() == k;
            if (time && it->is_string() && !it->get<std::string>().empty())
                *it = "<t>";
            else if (it.key() == "id" && it->is_string() && it->get<std::string>().size() == 12 &&
                     it->get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos)
                *it = "<id>";
            else
                *it = masked(std::move(*it));
        }
    } else if (v.is_array()) {
        for (auto& e : v)
            e = masked(std::move(e));
    }
    return v;
}

// One request of a route table and its expected answer.
struct RouteRow {
    const char* method;
    std::string target;
    std::string body;
    unsigned status;
    std::string answer;  // masked JSON text, or the start of a plain text
};

inline void run_rows(RoomsApi& api, const std::vector<RouteRow>& rows)
{
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.target + " " + row.body);
        auto a = api.ask(row.method, row.target, row.body);
        EXPECT_EQ(a.status, row.status);
        if (row.answer.starts_with("{") && row.answer.size() > 1)
            EXPECT_EQ(to_compact_json(masked(a.body)), to_compact_json(*parse_json(row.answer)));
        else
            EXPECT_TRUE(a.text.starts_with(row.answer)) << a.text;
    }
}

}  // namespace pelunox::test
