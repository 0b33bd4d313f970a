#pragma once
// Team rooms against the scripted provider: the staff turn world (real
// application state, scripted model on 127.0.0.1, every event recorded)
// with helpers to make rooms, post, and wait for the room to go quiet.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "groups/group_store.hpp"
#include "groups/run/post.hpp"
#include "stores/ids.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"
#include "stores/settings_store.hpp"
#include "staff/turn_world.hpp"

namespace pelunox::groups::testing {

using namespace std::chrono_literals;
using staff::testing::final_answer;
using staff::testing::step_reply;

inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

struct RoomsWorld : staff::testing::StaffWorld {
    // Desk sessions would otherwise ask the scripted model for their
    // memories every few turns, taking the members' scripted replies.
    RoomsWorld() { app->settings().lock()->settings().memory.auto_extract_enabled = false; }

    Group room(const std::string& id, std::vector<std::string> members,
               const std::function<void(Group&)>& shape = {})
    {
        Group g;
        g.id = id;
        g.title = "Room " + id;
        g.members = std::move(members);
        g.created_at = stores::now_iso();
        if (shape)
            shape(g);
        EXPECT_TRUE(app->groups().lock()->save(g));
        return g;
    }

    Result<GroupMessage> post(const std::string& room_id, const std::string& text, Json meta = Json::object(),
                              const std::string& role = "admin")
    {
        return run::post_message(state, room_id, role, role, text, std::move(meta));
    }

    std::vector<GroupMessage> log(const std::string& room_id) { return app->groups().lock()->list_messages(room_id); }

    // Waits until the log holds `count` messages and then stays so for a
    // moment (no room turn adds more).
    bool settles_at(const std::string& room_id, size_t count)
    {
        if (!eventually([&] { return log(room_id).size() >= count; }))
            return false;
        std::this_thread::sleep_for(300ms);
        return log(room_id).size() == count;
    }

    std::vector<Json> recorded_of(const std::string& target, const std::string& type)
    {
        std::lock_guard lock(recorded_mu);
        std::vector<Json> out;
        for (const auto& r : recorded)
            if (r.target == target && r.type == type)
                out.push_back(r.data);
        return out;
    }
};

// Standard error of this process into a file for the life of the object.
struct CapturedStderr {
    CapturedStderr() : path(dir.path() / "stderr.txt")
    {
        std::fflush(stderr);
        saved = ::dup(2);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr()
    {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
    }
    size_t lines_starting(const std::string& prefix) const
    {
        size_t n = 0;
        std::istringstream in(test::read_text(path));
        for (std::string line; std::getline(in, line);)
            n += test::without_stamp(line).starts_with(prefix);
        return n;
    }
    test::TempDir dir;
    std::filesystem::path path;
    int saved = -1;
};

}  // namespace pelunox::groups::testing
