// The child table of a SkillManager: the external server processes started
// for its skills, one per skill name.

#include "skills/endpoints.hpp"
#include "skills/skill_manager.hpp"
#include "skills/server/server_record.hpp"
#include "skills/skill_manager_inner.hpp"

namespace pelunox::skills {

namespace {

void end_child_process(std::unique_ptr<platform::Process> child)
{
    if (!child)
        return;
    child->kill_tree();
    (void)child->reap();  // the process is gone either way; nothing to report
}

}  // namespace

void SkillManager::store_child(const std::string& name, platform::Process child)
{
    std::unique_ptr<platform::Process> old;
    {
        std::lock_guard lock(inner_->children_mutex);
        auto& slot = inner_->children[name];
        old = std::move(slot);
        slot = std::make_unique<platform::Process>(std::move(child));
    }
    // A replaced server must not keep running unseen, holding its port.
    end_child_process(std::move(old));
}

bool SkillManager::child_alive(const std::string& name) const
{
    pid_t exited = 0;
    {
        std::lock_guard lock(inner_->children_mutex);
        auto it = inner_->children.find(name);
        if (it == inner_->children.end() || !it->second)
            return false;
        auto status = it->second->exit_status();
        if (status && !status->has_value())
            return true;
        exited = it->second->pid();
    }
    // A server seen dead is reaped and forgotten here and now.
    SkillManager(*this).reap_exited(name, exited);
    return false;
}

bool SkillManager::reap_exited(const std::string& name, pid_t pid)
{
    std::unique_ptr<platform::Process> child;
    {
        std::lock_guard lock(inner_->children_mutex);
        auto it = inner_->children.find(name);
        if (it == inner_->children.end() || !it->second || it->second->pid() != pid)
            return false;
        auto status = it->second->exit_status();
        if (status && !status->has_value())
            return false;
        child = std::move(it->second);
        inner_->children.erase(it);
    }
    end_child_process(std::move(child));
    if (auto skill = get(name)) {
        server::remove_server_record_of(dir_, skill->dir, pid);
        if (skill->pid && *skill->pid == static_cast<std::uint32_t>(pid))
            set_server(name, skill->state.port, std::nullopt);
    }
    return true;
}

void SkillManager::kill_child(const std::string& name)
{
    std::unique_ptr<platform::Process> child;
    {
        std::lock_guard lock(inner_->children_mutex);
        auto it = inner_->children.find(name);
        if (it == inner_->children.end())
            return;
        child = std::move(it->second);
        inner_->children.erase(it);
    }
    const pid_t pid = child ? child->pid() : 0;
    end_child_process(std::move(child));
    if (auto skill = get(name); skill && pid > 0)
        server::remove_server_record_of(dir_, skill->dir, pid);
}

void SkillManager::kill_all_children()
{
    std::vector<std::string> names;
    {
        std::lock_guard lock(inner_->children_mutex);
        for (const auto& [name, child] : inner_->children)
            names.push_back(name);
    }
    for (const auto& name : names)
        kill_child(name);
}

void SkillManager::shutdown_all()
{
    kill_all_children();
    for (const auto& skill : snapshot()) {
        embedded_stop(embedded_key(skill.dir, skill.name));
        set_server(skill.name, 0, std::nullopt);
    }
}

std::chrono::milliseconds SkillManager::external_ready_wait() const
{
    return std::chrono::milliseconds(inner_->external_ready_wait_ms.load());
}

void SkillManager::set_external_ready_wait(std::chrono::milliseconds wait)
{
    inner_->external_ready_wait_ms = wait.count();
}

}  // namespace pelunox::skills
