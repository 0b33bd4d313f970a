#include "secretary/pipeline/improve/folder.hpp"

#include <memory>
#include <system_error>

#include <boost/asio/system_executor.hpp>

#include "core/path_within.hpp"
#include "core/text/unicode.hpp"
#include "git_internal/helper_run.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "stores/files.hpp"

namespace pelunox::secretary::improve {

using stores::atomic_write_text;
using stores::read_text_file;

std::string skill_name_for(std::string_view app_id)
{
    return "webapp-" + std::string(app_id);
}

fs::path skill_dir(const SecretaryHandle& state, std::string_view company_id, std::string_view app_id)
{
    return state.skills_for_company(company_id).dir() / skill_name_for(app_id);
}

namespace {

// A request about the skill's folder, which the model can write (a link, a
// ".git" or refs of its own there): the folder opened once and found to be
// its own (no link at its name, where the skills' folder lies), then the
// request answered by the git engine in its helper command, inside the
// model's confinement, where no link leads to the manager's files. The
// answer when it is {"ok": true, ...}; nothing for a folder that is not the
// skill's own, or when the engine failed.
std::optional<Json> in_skill_repo(const fs::path& folder, Json request)
{
    const auto real = git_internal::own_folder(folder);
    if (!real)
        return std::nullopt;
    request["folder"] = real->string();
    auto answer = git_internal::run_in_helper(request, {});
    if (!answer)
        return std::nullopt;
    Json doc = Json::parse(*answer, nullptr, false);
    if (!doc.is_object() || !doc.value("ok", false))
        return std::nullopt;
    return doc;
}

std::optional<std::string> text_at(const Json& doc, const char* key)
{
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::string> checkpoint_skill_dir(const fs::path& folder, std::string_view message)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::nullopt;
    auto answer = in_skill_repo(folder, {{"op", "checkpoint"}, {"message", std::string(message)}});
    if (!answer)
        return std::nullopt;
    if (auto committed = text_at(*answer, "commit"))
        return committed;
    // Nothing changed since the latest checkpoint: that one holds the state.
    return text_at(*answer, "head");
}

void restore_skill_dir(const fs::path& folder, const std::optional<std::string>& checkpoint)
{
    if (checkpoint)
        (void)in_skill_repo(folder, {{"op", "checkpoint-restore"}, {"commit", *checkpoint}});
}

Json adapter_skeleton(const WebApp& app)
{
    Json platform = Json::object();
    platform["slug"] = app.id;
    platform["home"] = app.url;
    platform["family"] = unicode_blank(app.kind) ? std::string("other") : app.kind;
    platform["api_hosts"] = Json::array();
    Json doc = Json::object();
    doc["format"] = 1;
    doc["platform"] = std::move(platform);
    doc["identity"] = Json::object();
    doc["monitors"] = Json::object();
    doc["interfaces"] = Json::object();
    return doc;
}

Result<Json> load_adapter_document(const fs::path& folder, const WebApp& app)
{
    const fs::path path = folder / "adapter.json";
    auto text = read_text_file(path);
    if (!text)
        return fail(text.error().message());
    if (!*text)
        return adapter_skeleton(app);
    auto doc = parse_json(**text);
    if (!doc)
        return adapter_skeleton(app);
    return std::move(*doc);
}

bool is_safe_action_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

SkillFolderEdits::SkillFolderEdits(fs::path folder) : folder_(std::move(folder)) {}

Result<fs::path> SkillFolderEdits::inside(std::string_view relative) const
{
    const fs::path rel(relative);
    if (relative.empty() || rel.is_absolute())
        return fail("path '" + std::string(relative) + "' escapes the skill folder");
    const fs::path full = (folder_ / rel).lexically_normal();
    const auto below = path_part_under(folder_.lexically_normal(), full);
    if (!below || below->empty())
        return fail("path '" + std::string(relative) + "' escapes the skill folder");
    return full;
}

Result<SkillFolderEdits::Step> SkillFolderEdits::remember(std::string_view relative) const
{
    const fs::path full = TRY(inside(relative));
    auto before = read_text_file(full);
    if (!before)
        return fail(before.error().message());
    return Step{std::string(relative), std::move(*before)};
}

Result<void> SkillFolderEdits::write(std::string_view relative, std::string_view text)
{
    Step step = TRY(remember(relative));
    const fs::path full = TRY(inside(relative));
    steps_.push_back(std::move(step));
    return atomic_write_text(full, text);
}

Result<void> SkillFolderEdits::remove(std::string_view relative)
{
    Step step = TRY(remember(relative));
    const fs::path full = TRY(inside(relative));
    const bool existed = step.before.has_value();
    steps_.push_back(std::move(step));
    std::error_code ec;
    fs::remove(full, ec);
    if (ec && existed)
        return fail("cannot delete " + full.string() + ": " + ec.message());
    return {};
}

void SkillFolderEdits::rollback_to(std::size_t mark)
{
    while (steps_.size() > mark) {
        Step step = std::move(steps_.back());
        steps_.pop_back();
        auto full = inside(step.relative);
        if (!full)
            continue;
        if (step.before) {
            (void)atomic_write_text(*full, *step.before);
        } else {
            std::error_code ec;
            fs::remove(*full, ec);
        }
    }
}

bool SkillFolderEdits::changed_since(std::size_t mark, std::string_view relative) const
{
    for (std::size_t i = mark; i < steps_.size(); ++i)
        if (steps_[i].relative == relative)
            return true;
    return false;
}

asio::awaitable<AsyncMutex::Guard> lock_skill_folder(std::shared_ptr<SecretaryManager> manager, std::string company_id,
                                                     std::string app_id)
{
    // One mutex per app for the manager's life: apps are few, and a mutex
    // that stays is never raced by one being dropped. It lives on the system
    // executor, not on the loop of its first caller, which may be gone when
    // the next run (on another loop) takes it.
    // An app id that makes no scope key still gets a lock of its own.
    const auto key = app_scope_key(company_id, app_id).value_or(company_id + "\n" + app_id);
    auto mutex = manager->skill_folder_locks().with([&](auto& registry) {
        auto& slot = registry[key];
        if (!slot)
            slot = std::make_shared<AsyncMutex>(asio::system_executor());
        return slot;
    });
    co_return co_await mutex->lock();
}

}  // namespace pelunox::secretary::improve
