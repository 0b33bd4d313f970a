#include "plugins/entry.hpp"

#include <chrono>

#include "platform/proc.hpp"

namespace pelunox::plugins {

Json state_to_json(const PersistedState& s)
{
    Json j = Json::object();
    j["port"] = s.port;
    j["pid"] = s.pid ? Json(*s.pid) : Json();
    j["setup_done"] = s.setup_done;
    j["enabled"] = s.enabled;
    j["last_error"] = s.last_error;
    return j;
}

PersistedState state_from_json(const Json& j)
{
    PersistedState s;
    if (!j.is_object())
        return s;
    if (auto it = j.find("port"); it != j.end() && it->is_number_unsigned() && it->get<uint64_t>() <= 65535)
        s.port = static_cast<uint16_t>(it->get<uint64_t>());
    if (auto it = j.find("pid"); it != j.end() && it->is_number_unsigned() && it->get<uint64_t>() <= UINT32_MAX)
        s.pid = static_cast<uint32_t>(it->get<uint64_t>());
    if (auto it = j.find("setup_done"); it != j.end() && it->is_boolean())
        s.setup_done = it->get<bool>();
    if (auto it = j.find("enabled"); it != j.end() && it->is_boolean())
        s.enabled = it->get<bool>();
    if (auto it = j.find("last_error"); it != j.end() && it->is_string())
        s.last_error = it->get<std::string>();
    return s;
}

bool child_alive(ChildSlot& slot)
{
    std::lock_guard lock(slot.mu);
    if (!slot.process)
        return false;
    auto st = slot.process->exit_status();
    return st && !st->has_value();
}

bool child_serving(ChildSlot& slot)
{
    {
        std::lock_guard lock(slot.mu);
        if (!slot.answered)
            return false;
    }
    return child_alive(slot);
}

void kill_child(ChildSlot& slot)
{
    std::lock_guard lock(slot.mu);
    if (!slot.process)
        return;
    platform::Process& p = *slot.process;
    if (!p.reaped()) {
        // A polite end first; the group kill follows for whatever is left.
        auto st = p.exit_status();
        if (st && !st->has_value())
            platform::kill_tree(p.pid(), std::chrono::milliseconds(1000));
        p.kill_tree();
        (void)p.reap();  // the handle goes away whatever the wait says
    }
    slot.process.reset();
    slot.answered = false;
}

}  // namespace pelunox::plugins
