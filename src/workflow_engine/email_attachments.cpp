// act.email.attachments: the attachments of one e-mail message, fetched
// through an e-mail channel's "download_attachments" interface as Base64
// and saved under "<workspace>/<save_dir>/<message folder>/".
//
// The folder must lie inside the run's workspace folder (symbolic links
// resolved), and a workspace without a folder saves nothing: the templated
// settings carry text from outside. Every file is created exclusively, so an
// attachment never replaces another one or a user's file; a taken name gives
// "<stem> - 2<ext>", then "<stem> - 2 - 3<ext>", and so on.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "core/blocking.hpp"
#include "core/path_within.hpp"
#include "core/text/base64.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "stores/workspace_store.hpp"
#include "workflow_engine/channel_nodes.hpp"
#include "workflow_engine/office_nodes.hpp"
#include "workflow_engine/ops.hpp"

namespace pelunox::workflow_engine {

namespace {

namespace fs = std::filesystem;

constexpr const char* kKind = "email.attachments";
constexpr const char* kEmailConnector = "pelunox-email";

bool em_blank(std::string_view text) { return unicode_trim(text).empty(); }

std::string em_templated(const models::Node& node, const char* key, const ContextBag& context)
{
    return context.substitute(node_text(node, key));
}

// The channel to ask: the given one, else the e-mail channel of the account,
// else the only e-mail channel.
Result<std::string> em_choose_channel(const EngineServices& services, const std::string& channel,
                                   const std::string& account)
{
    if (!em_blank(channel))
        return channel;
    auto connectors = services.app->connectors;
    if (!connectors)
        return fail(std::string("channels are not available in this process"));
    std::vector<std::pair<std::string, std::string>> mail;  // (channel id, account), by id
    for (const auto& c : connectors->channels().lock()->list()) {
        if (c.connector != kEmailConnector)
            continue;
        auto it = c.config.is_object() ? c.config.find("account_id") : c.config.end();
        mail.emplace_back(c.id, it != c.config.end() && it->is_string() ? it->get<std::string>() : "");
    }
    if (!em_blank(account)) {
        for (const auto& [id, acc] : mail)
            if (acc == account)
                return id;
        return fail(fmt::format("no email channel for account '{}'", account));
    }
    if (mail.size() == 1)
        return mail.front().first;
    if (mail.empty())
        return fail(std::string("no email channel connected \u2014 connect an email account or set channel"));
    return fail(std::string("several email accounts connected \u2014 set channel or account explicitly"));
}

// The message's folder under the save folder, resolved (a link on the way
// is followed) and inside the workspace's folder, or why not.
Result<fs::path> em_save_folder(const EngineServices& services, const std::string& workspace,
                             const std::string& save_dir, const std::string& message_folder)
{
    std::string root_text;
    if (auto ws = services.app->workspaces().lock()->get_workspace(workspace))
        root_text = ws->path;
    if (root_text.empty())
        return fail(fmt::format("workspace '{}' has no folder \u2014 refusing to save attachments into the process "
                                "directory",
                                workspace));
    std::error_code ec;
    const fs::path root = fs::canonical(root_text, ec);
    if (ec)
        return fail(fmt::format("workspace folder {} cannot be opened: {}", root_text, ec.message()));
    const fs::path wanted =
        (fs::path(save_dir).is_absolute() ? fs::path(save_dir) : root / save_dir) / message_folder;
    const fs::path resolved = fs::weakly_canonical(wanted, ec);
    if (ec || !path_is_under(root, resolved))
        return fail(fmt::format("save_dir {} lies outside the workspace folder {}", save_dir, root.string()));
    return resolved;
}

// The last component of a name from any mail client ("/" and "\" both
// separate), or "attachment" when there is no usable one.
std::string em_attachment_name(const Json& entry)
{
    auto it = entry.is_object() ? entry.find("filename") : entry.end();
    if (it == entry.end() || !it->is_string())
        return "attachment";
    const std::string& full = it->get_ref<const std::string&>();
    const auto cut = full.find_last_of("/\\");
    std::string name = cut == std::string::npos ? full : full.substr(cut + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
        return "attachment";
    return name;
}

// Creates the file under the first free candidate name and writes the
// bytes: the path, or the system's error text.
Result<fs::path> em_write_exclusive(const fs::path& folder, const std::string& name, std::string_view bytes)
{
    fs::path candidate = folder / name;
    for (unsigned counter = 2;; ++counter) {
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) {
            fs::path file = candidate.filename();
            candidate = folder / fmt::format("{} - {}{}", file.stem().string(), counter, file.extension().string());
            continue;
        }
        if (fd < 0)
            return fail(std::string(std::strerror(errno)));
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                std::string why = std::strerror(n < 0 ? errno : EIO);
                ::close(fd);
                std::error_code ec;
                fs::remove(candidate, ec);  // never leave a cut file behind
                return fail(std::move(why));
            }
            done += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0)
            return fail(std::string(std::strerror(errno)));
        return candidate;
    }
}

}  // namespace

SavedAttachments save_attachments(const fs::path& folder, const Json& list)
{
    SavedAttachments out;
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows in every write
    for (const auto& entry : list) {
        const std::string name = em_attachment_name(entry);
        auto b64 = entry.is_object() ? entry.find("b64") : entry.end();
        if (b64 == entry.end() || !b64->is_string()) {
            auto why = entry.is_object() ? entry.find("skipped") : entry.end();
            out.skipped.push_back(fmt::format(
                "{} ({})", name, why != entry.end() && why->is_string() ? why->get<std::string>() : "unavailable"));
            continue;
        }
        auto bytes = base64_decode_checked(unicode_trim(b64->get_ref<const std::string&>()));
        if (!bytes) {
            out.skipped.push_back(fmt::format("{} (decode-error)", name));
            continue;
        }
        auto written = em_write_exclusive(folder, name, *bytes);
        if (written)
            out.files.push_back(written->string());
        else
            out.skipped.push_back(fmt::format("{} ({})", name, written.error().message()));
    }
    return out;
}

std::string message_folder_name(std::string_view message_id)
{
    // One "-" per character, not per byte: "Ü" is one character.
    std::string out;
    for (size_t at = 0; at < message_id.size();) {
        const char c = message_id[at];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out += plain ? c : '-';
        at += std::max<size_t>(1, utf8_decode(message_id, at).size);
    }
    const auto first = out.find_first_not_of('-');
    if (first == std::string::npos)
        return "mail";
    out = out.substr(first, out.find_last_not_of('-') - first + 1);
    if (out.size() > 40)
        out.resize(40);
    return out;
}

asio::awaitable<Json> exec_email_attachments(const EngineServices& services, const std::string& workspace,
                                             const models::Node& node, ContextBag& context)
{
    const std::string message_id = em_templated(node, "message_id", context);
    if (em_blank(message_id))
        co_return failed_result(kKind, fmt::format("node '{}' needs a message_id", node.id));
    const std::string account = em_templated(node, "account", context);
    auto channel = em_choose_channel(services, em_templated(node, "channel", context), account);
    if (!channel)
        co_return failed_result(kKind, channel.error().message());
    std::string save_dir = em_templated(node, "save_dir", context);
    if (em_blank(save_dir))
        save_dir = "email_attachments";
    // Checked before the channel is asked, so a refused folder costs nothing.
    auto folder = em_save_folder(services, workspace, save_dir, message_folder_name(message_id));
    if (!folder)
        co_return failed_result(kKind, folder.error().message());

    Json args = Json::object();
    args["message_id"] = message_id;
    if (!em_blank(account))
        args["account"] = account;
    auto answer = co_await call_channel_interface(services, *channel, "download_attachments", std::move(args));
    if (!answer)
        co_return failed_result(kKind, answer.error().message());

    auto parsed = parse_json(*answer);
    Json list = Json::array();
    if (parsed && parsed->is_object())
        if (auto it = parsed->find("files"); it != parsed->end() && it->is_array())
            list = std::move(*it);
    // Decoding and writing hold their thread: the run waits on the blocking
    // pool.
    auto job = [target = *folder, list = std::move(list)] {
        return save_attachments(target, list);
    };
    SavedAttachments saved = co_await run_blocking(std::move(job));

    Json files = Json::array();
    std::string joined_lines, joined_commas;
    for (const auto& path : saved.files) {
        files.push_back(path);
        joined_lines += (joined_lines.empty() ? "" : "\n") + path;
        joined_commas += (joined_commas.empty() ? "" : ", ") + path;
    }
    context.set(fmt::format("{}.files", node.id), files);
    context.set(fmt::format("{}.file", node.id), saved.files.empty() ? std::string() : saved.files.front());
    context.set("attachment_paths", joined_lines);

    Json out = Json::object();
    out["ok"] = !saved.files.empty();
    out["kind"] = kKind;
    out["summary"] = saved.files.empty() ? fmt::format("no attachments saved for {}", message_id)
                                         : fmt::format("saved {} file(s): {}", saved.files.size(), joined_commas);
    out["files"] = std::move(files);
    Json skipped = Json::array();
    for (auto& line : saved.skipped)
        skipped.push_back(std::move(line));
    out["skipped"] = std::move(skipped);
    co_return out;
}

}  // namespace pelunox::workflow_engine
