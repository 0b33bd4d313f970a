#include "tools/skill_tool.hpp"

#include <fcntl.h>
#include <linux/openat2.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/json/json_member.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "events/bus.hpp"
#include "http/client.hpp"
#include "services/turn_services.hpp"
#include "skills/confine.hpp"
#include "skills/frontmatter.hpp"
#include "skills/skill_servers.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_settings_store.hpp"
#include "tools/codec.hpp"
#include "tools/held.hpp"

namespace pelunox::tools {

namespace fs = std::filesystem;

namespace {

// Characters of a description in the status list.
constexpr size_t kStatusDescriptionChars = 70;

std::string text_arg(const Json& args, std::string_view key)
{
    return string_member_or_empty(args, key);
}

void emit_part(const SkillRunContext& ctx, const Json& part)
{
    if (ctx.services)
        events::emit_message_part(ctx.services->events, ctx.session_id, ctx.message_id, part);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The view path with every segment percent-encoded, so it cannot add to the
// query the widget reads.
std::string encode_view(std::string_view view)
{
    std::string out;
    size_t start = 0;
    while (start <= view.size()) {
        size_t end = view.find('/', start);
        if (end == std::string_view::npos)
            end = view.size();
        out += percent_encode(view.substr(start, end - start));
        if (end < view.size())
            out += '/';
        start = end + 1;
    }
    return out;
}

asio::awaitable<SkillToolAnswer> skill_load(skills::SkillManager manager, Json args, SkillRunContext ctx)
{
    std::string name = text_arg(args, "name");
    auto skill = manager.get(name);
    if (!skill)
        co_return SkillToolAnswer{
            fmt::format("Skill '{}' not found. Use skill(operation='status') to list skills.", name), std::nullopt};
    auto md = skills::read_skill_file(skill->dir, "SKILL.md");
    if (!md || !utf8_well_formed(*md))
        co_return SkillToolAnswer{fmt::format("Could not read SKILL.md for skill '{}'.", name), std::nullopt};

    std::string user_args = text_arg(args, "args");
    std::string body = skills::strip_frontmatter(*md);
    body = replace_all(std::move(body), "$ARGUMENTS_SUFFIX", user_args.empty() ? "" : ": " + user_args);
    body = replace_all(std::move(body), "$ARGUMENTS", user_args);
    std::string text(unicode_trim(body));
    if (auto block = skill_config_block(*skill))
        text += *block;
    if (skill->has_server()) {
        auto started = co_await skills::ensure_server(manager, name);
        if (!started)
            text += fmt::format("\n\n[Server failed to start: {}]", started.error().message());
        else if (*started)
            text += fmt::format("\n\n[Interactive] This skill's UI is available at {}. Use skill(operation='embed', "
                                "name=\"{}\") to embed it in the chat as an iframe, or skill(operation='call') to "
                                "invoke its API.",
                                **started, name);
    }
    Json part = Json::object();
    part["type"] = "skill_load";
    part["id"] = "skill-load-" + stores::new_id();
    part["skill"] = name;
    part["prompt"] = text;
    emit_part(ctx, part);
    co_return SkillToolAnswer{std::move(text), std::move(part)};
}

asio::awaitable<SkillToolAnswer> skill_call(skills::SkillManager manager, Json args, SkillRunContext ctx)
{
    using namespace asio::experimental::awaitable_operators;
    std::string name = text_arg(args, "name");
    auto skill = manager.get(name);
    if (!skill)
        co_return SkillToolAnswer{fmt::format("Skill '{}' not found.", name), std::nullopt};
    if (!skill->has_server())
        co_return SkillToolAnswer{fmt::format("Skill '{}' has no server to call.", name), std::nullopt};
    auto started = co_await skills::ensure_server(manager, name);
    if (!started)
        co_return SkillToolAnswer{fmt::format("Skill '{}' server failed: {}", name, started.error().message()),
                                  std::nullopt};
    if (!*started)
        co_return SkillToolAnswer{fmt::format("Skill '{}' has no server.", name), std::nullopt};

    std::string path = text_arg(args, "path");
    std::string request_path = !path.empty() && path.front() == '/' ? path : "/api/" + path;
    Json body = Json::object();
    body["skill"] = name;
    body["session_id"] = ctx.session_id;
    body["message_id"] = ctx.message_id;
    body["payload"] = args.is_object() && args.contains("payload") ? args.at("payload") : Json::object();

    auto ex = co_await asio::this_coro::executor;
    auto client = std::make_shared<http::Client>(ex);
    http::Request req;
    req.method = "POST";
    req.url = **started + request_path;
    req.body = to_compact_json(body);
    req.headers.add("Content-Type", "application/json");
    asio::steady_timer timer(ex, ctx.call_limit);
    auto first = co_await (client->send(std::move(req)) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (first.index() == 1)
        co_return SkillToolAnswer{fmt::format("Skill '{}' {} timed out.", name, request_path), std::nullopt};
    auto response = std::get<0>(std::move(first));
    if (!response)
        co_return SkillToolAnswer{
            fmt::format("Skill '{}' {} request failed: {}", name, request_path, http::describe(response.error())),
            std::nullopt};
    int status = response->status();
    auto text = co_await response->read_all();
    if (!text)
        co_return SkillToolAnswer{fmt::format("Skill '{}' {} returned HTTP {}: {}", name, request_path, status,
                                              http::describe(text.error())),
                                  std::nullopt};
    if (unicode_blank(*text))
        co_return SkillToolAnswer{
            fmt::format("Skill '{}' {} returned HTTP {} (empty body).", name, request_path, status), std::nullopt};
    co_return SkillToolAnswer{std::move(*text), std::nullopt};
}

asio::awaitable<SkillToolAnswer> skill_embed(skills::SkillManager manager, Json args, SkillRunContext ctx)
{
    std::string name = text_arg(args, "name");
    auto skill = manager.get(name);
    if (!skill)
        co_return SkillToolAnswer{fmt::format("Skill '{}' not found.", name), std::nullopt};
    if (!skill->has_server())
        co_return SkillToolAnswer{
            fmt::format("Skill '{}' is not interactive (no server). Use skill(operation='load') instead.", name),
            std::nullopt};
    auto started = co_await skills::ensure_server(manager, name);
    if (!started)
        co_return SkillToolAnswer{fmt::format("Skill '{}' server failed: {}", name, started.error().message()),
                                  std::nullopt};
    if (!*started)
        co_return SkillToolAnswer{fmt::format("Skill '{}' has no server.", name), std::nullopt};

    std::string part_id = "embed-" + stores::new_id();
    std::string view = text_arg(args, "view");
    view.erase(0, view.find_first_not_of('/') == std::string::npos ? view.size() : view.find_first_not_of('/'));
    std::string url = fmt::format("{}/{}?session_id={}&message_id={}&part_id={}&skill={}", **started,
                                  encode_view(view), percent_encode(ctx.session_id), percent_encode(ctx.message_id),
                                  percent_encode(part_id), percent_encode(name));
    std::string origin = ctx.services ? ctx.services->api_origin.get() : std::string();
    if (!origin.empty())
        url += "&api_origin=" + percent_encode(origin);

    Json part = Json::object();
    part["type"] = "embed";
    part["id"] = part_id;
    part["url"] = url;
    part["skill"] = name;
    part["height"] = skill_embed_height(args.is_object() && args.contains("height") ? args.at("height") : Json());
    part["title"] = text_arg(args, "title");
    part["session_id"] = ctx.session_id;
    part["message_id"] = ctx.message_id;
    emit_part(ctx, part);
    co_return SkillToolAnswer{fmt::format("Embedded skill '{}' view in the chat at {}", name, url), std::move(part)};
}

// The bytes of `relative` in the skill folder, opened once from the held
// folder with the kernel keeping the walk beneath it (a link out of the
// folder, a ".." past it or a magic link fails the open itself).
std::optional<std::string> read_beneath(const fs::path& folder, std::string_view relative)
{
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    platform::UniqueFd dir(held::open_at(AT_FDCWD, folder, O_PATH | O_DIRECTORY));
    if (!dir)
        return std::nullopt;
    platform::UniqueFd fd(
        held::open_at(dir.get(), std::string(relative), O_RDONLY | O_NONBLOCK | O_NOCTTY, RESOLVE_BENEATH));
    if (!fd)
        return std::nullopt;
    auto bytes = held::read_all(fd.get());
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

asio::awaitable<SkillToolAnswer> skill_output(skills::SkillManager manager, Json args, SkillRunContext ctx)
{
    std::string name = text_arg(args, "name");
    auto skill = manager.get(name);
    if (!skill)
        co_return SkillToolAnswer{fmt::format("Skill '{}' not found.", name), std::nullopt};
    std::string path = text_arg(args, "path");
    Json part = Json::object();
    part["type"] = "skill_output";
    part["id"] = "skill-output-" + stores::new_id();
    part["skill"] = name;
    part["caption"] = text_arg(args, "caption");
    if (path.starts_with("http://") || path.starts_with("https://")) {
        part["url"] = path;
    } else {
        // The file must lie inside the skill folder once every link is
        // resolved.
        auto resolved = skills::confine_to_skill(skill->dir, path);
        std::string reason;
        std::optional<std::string> bytes;
        std::error_code ec;
        if (!resolved)
            reason = "the path leads outside the skill folder";
        else if (fs::is_directory(*resolved, ec))
            reason = "it is a directory";
        else if (!(bytes = read_beneath(skill->dir, path)))
            reason = "the file cannot be read";
        if (!bytes)
            co_return SkillToolAnswer{fmt::format("Could not read '{}' for skill '{}': {}", path, name, reason),
                                      std::nullopt};
        part["dataUrl"] = fmt::format("data:{};base64,{}", mime_from_ext(*resolved), codec::base64_encode(*bytes));
    }
    part["kind"] = "image";
    emit_part(ctx, part);
    co_return SkillToolAnswer{fmt::format("Rendered output from skill '{}' in the chat.", name), std::move(part)};
}

SkillToolAnswer skill_publish(skills::SkillManager manager, const Json& args, const SkillRunContext& ctx)
{
    std::string name = text_arg(args, "name");
    if (name.empty())
        return {"skill_publish requires a name argument.", std::nullopt};
    manager.reload();
    auto skill = manager.get(name);
    if (!skill)
        return {fmt::format("Skill '{}' not found in the skills folder ({}). Write {}/{}/SKILL.md first, then call "
                            "skill(operation='publish') again.",
                            name, manager.dir().string(), manager.dir().string(), name),
                std::nullopt};
    auto md = skills::read_skill_file(skill->dir, "SKILL.md");
    if (!md || skills::parse_frontmatter(*md).name.empty())
        return {fmt::format("SKILL.md for '{}' is missing or its frontmatter is invalid (needs a `name` field). Fix "
                            "the manifest, then call skill(operation='publish') again.",
                            name),
                std::nullopt};
    manager.mark_installed(name);
    auto after = manager.get(name);
    std::string status = after ? after->state.status : std::string(skills::kStatusInstalled);
    std::string description = after ? after->description : std::string();
    if (ctx.services) {
        Json payload = Json::object();
        payload["skill"] = name;
        payload["status"] = status;
        events::emit_global(ctx.services->events, "skill.installed", std::move(payload));
    }
    return {fmt::format("Skill '{}' is now installed and enabled ({}). It will be suggested to the agent on matching "
                        "requests. Description: {}",
                        name, status, description),
            std::nullopt};
}

}  // namespace

skills::SkillManager SkillRunContext::manager() const
{
    return services->skills_for_company(company_id);
}

bool is_skill_operation(std::string_view op)
{
    return op == "load" || op == "call" || op == "embed" || op == "output" || op == "status" || op == "publish";
}

std::string skill_status(const skills::SkillManager& manager)
{
    Json list = manager.list_json();
    if (list.empty())
        return "No skills installed. Add skill folders to the skills directory to get started.";
    std::string lines;
    for (const auto& s : list) {
        if (!lines.empty())
            lines += "\n";
        lines += fmt::format("  {} \u2014 [{}] {}", string_member_or_empty(s, "name"),
                             string_member_or_empty(s, "status"),
                             utf8_first_chars(string_member_or_empty(s, "description"), kStatusDescriptionChars));
    }
    return fmt::format("Skills ({}):\n{}", list.size(), lines);
}

std::optional<std::string> skill_config_block(const skills::Skill& skill)
{
    Json values = skill.config_values();
    if (!values.is_object() || values.empty())
        return std::nullopt;
    std::vector<std::string> keys;
    for (auto it = values.begin(); it != values.end(); ++it)
        keys.push_back(it.key());
    if (auto schema_text = skills::read_skill_file(skill.dir, "config.json")) {
        auto schema = parse_json(*schema_text);
        if (schema && schema->is_object() && schema->contains("fields") && schema->at("fields").is_array()) {
            const Json& fields = schema->at("fields");
            auto rank = [&](const std::string& key) {
                for (size_t i = 0; i < fields.size(); ++i)
                    if (const std::string* k = string_member(fields[i], "key"); k && *k == key)
                        return i;
                return fields.size();
            };
            std::stable_sort(keys.begin(), keys.end(),
                             [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
        }
    }
    std::string lines;
    for (const auto& key : keys) {
        if (!lines.empty())
            lines += "\n";
        lines += fmt::format("  {}: {}", key, to_compact_json(values.at(key)));
    }
    return "\n\nSkill configuration (use these values as parameters):\n" + lines;
}

std::string mime_from_ext(const fs::path& path)
{
    std::string file = path.filename().string();
    size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "application/octet-stream";
    std::string ext = file.substr(dot + 1);
    if (ext == "png")
        return "image/png";
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    if (ext == "gif")
        return "image/gif";
    if (ext == "svg")
        return "image/svg+xml";
    if (ext == "pdf")
        return "application/pdf";
    if (ext == "mp4")
        return "video/mp4";
    if (ext == "webp")
        return "image/webp";
    return "application/octet-stream";
}

bool skill_disabled_for(const SkillRunContext& ctx, const std::string& name)
{
    if (!ctx.services)
        return false;
    std::string workspace;
    {
        auto sessions = ctx.services->sessions().lock();
        if (auto session = sessions->get_session(ctx.session_id))
            workspace = session->workspace_id;
    }
    if (workspace.empty())
        return false;
    auto settings = ctx.services->workspace_settings().lock()->get(workspace);
    return std::find(settings.disabled_skills.begin(), settings.disabled_skills.end(), name) !=
           settings.disabled_skills.end();
}

int64_t skill_embed_height(const Json& value)
{
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0))
        return static_cast<int64_t>(std::clamp<uint64_t>(value.get<uint64_t>(), 120, 800));
    return 400;
}

asio::awaitable<SkillToolAnswer> run_skill_tool(std::string tool_name, Json args, SkillRunContext ctx)
{
    static constexpr std::string_view kPrefix = "skill_";
    std::string op = tool_name.starts_with(kPrefix) ? tool_name.substr(kPrefix.size()) : std::string();
    if (!is_skill_operation(op) || !ctx.services)
        co_return SkillToolAnswer{"Unknown skill tool: " + tool_name, std::nullopt};
    skills::SkillManager manager = ctx.manager();
    if (op == "status")
        co_return SkillToolAnswer{skill_status(manager), std::nullopt};
    if (op == "publish")
        co_return skill_publish(std::move(manager), args, ctx);

    std::string name = text_arg(args, "name");
    if (skill_disabled_for(ctx, name))
        co_return SkillToolAnswer{fmt::format("Skill '{}' is disabled for this workspace. Use "
                                              "skill(operation='status') to list available skills.",
                                              name),
                                  std::nullopt};
    if (op == "load")
        co_return co_await skill_load(std::move(manager), std::move(args), std::move(ctx));
    if (op == "call")
        co_return co_await skill_call(std::move(manager), std::move(args), std::move(ctx));
    if (op == "embed")
        co_return co_await skill_embed(std::move(manager), std::move(args), std::move(ctx));
    co_return co_await skill_output(std::move(manager), std::move(args), std::move(ctx));
}

}  // namespace pelunox::tools
