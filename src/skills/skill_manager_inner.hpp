#pragma once
// The shared state behind every copy of a SkillManager handle: the records
// by name, the child processes by name, and the lock that lets one save of
// "state.json" run at a time. Only the manager's own sources include this.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/process.hpp"
#include "skills/skill.hpp"
#include "skills/skill_manager.hpp"

namespace pelunox::skills {

struct SkillManager::Inner {
    std::filesystem::path state_path;
    mutable std::mutex skills_mutex;
    std::map<std::string, Skill> skills;
    mutable std::mutex children_mutex;
    std::map<std::string, std::unique_ptr<platform::Process>> children;
    mutable std::mutex save_mutex;
    std::atomic<std::int64_t> external_ready_wait_ms{kExternalReadyWait.count()};
};

}  // namespace pelunox::skills
