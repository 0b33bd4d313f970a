#include "condense/src/core/tee.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "condense/src/core/text.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"

namespace pelunox::condense::tee {

namespace fs = std::filesystem;

namespace {

thread_local SecretHider current_hider;

bool slug_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_tee_file_name(std::string_view name)
{
    if (!name.ends_with(".log"))
        return false;
    name.remove_suffix(4);
    size_t i = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9')
        ++i;
    if (i == 0 || i >= name.size() || name[i] != '_')
        return false;
    for (size_t j = i + 1; j < name.size(); ++j)
        if (!slug_char(name[j]))
            return false;
    return true;
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

TeeHiderScope::TeeHiderScope(SecretHider hider) : previous_(std::move(current_hider))
{
    current_hider = std::move(hider);
}

TeeHiderScope::~TeeHiderScope() { current_hider = std::move(previous_); }

std::optional<fs::path> get_tee_dir(const Config& config)
{
    if (const char* v = std::getenv("CONDENSE_TEE_DIR"); v && *v && utils::is_valid_utf8(v))
        return fs::path(v);
    if (config.tee.directory)
        return fs::path(*config.tee.directory);
    if (auto data = paths::data_home())
        return *data / "condense" / "tee";
    return std::nullopt;
}

bool create_tee_dir(const fs::path& dir)
{
    std::error_code ec;
    if (dir.has_parent_path())
        fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return fs::is_directory(dir, ec);
}

std::string sanitize_slug(std::string_view slug)
{
    std::string out;
    size_t count = 0;
    for (size_t i = 0; i < slug.size() && count < 40;) {
        size_t len;
        utils::decode_at(slug, i, len);
        out += (len == 1 && slug_char(slug[i])) ? slug[i] : '_';
        ++count;
        i += len;
    }
    return out;
}

void cleanup_old_files(const fs::path& dir, uint64_t max_files)
{
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_tee_file_name(name))
            names.push_back(std::move(name));
    }
    if (ec || names.size() <= max_files)
        return;
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size() - max_files; ++i) {
        std::error_code rm;
        fs::remove(dir / names[i], rm);
    }
}

std::optional<fs::path> write_tee_file(std::string_view content, std::string_view slug, const fs::path& dir,
                                       uint64_t max_file_size, uint64_t max_files)
{
    if (!create_tee_dir(dir))
        return std::nullopt;
    std::string safe = sanitize_slug(slug);
    auto now = std::chrono::system_clock::now().time_since_epoch();
    if (now.count() < 0)
        return std::nullopt;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    std::string name = fmt::format("{}_{}.log", secs, safe);
    fs::path target = dir / name;

    std::string hidden;
    if (current_hider) {
        hidden = current_hider(content);
        content = hidden;
    }
    std::string body;
    if (content.size() <= max_file_size) {
        body.assign(content);
    } else {
        size_t cut = static_cast<size_t>(max_file_size);
        while (cut < content.size() && cut > 0 && (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80)
            ++cut;
        body.assign(content.substr(0, cut));
        body += fmt::format("\n\n--- truncated at {} bytes ---", max_file_size);
    }

    static std::atomic<uint64_t> counter{0};
    fs::path temp = dir / fmt::format(".{}.{}.{}.tmp", name, ::getpid(), counter.fetch_add(1));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    bool ok = write_all(fd, body);
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return std::nullopt;
    }
    cleanup_old_files(dir, max_files);
    return target;
}

std::optional<fs::path> force_tee_path(std::string_view content, std::string_view slug)
{
    if (const char* v = std::getenv("CONDENSE_TEE"); v && std::string_view(v) == "0")
        return std::nullopt;
    if (content.empty())
        return std::nullopt;
    auto config = Config::load();
    if (!config || !config->tee.enabled)
        return std::nullopt;
    auto dir = get_tee_dir(*config);
    if (!dir || !create_tee_dir(*dir))
        return std::nullopt;
    return write_tee_file(content, slug, *dir, config->tee.max_file_size, config->tee.max_files);
}

std::optional<std::string> force_tee_hint(std::string_view content, std::string_view slug)
{
    auto path = force_tee_path(content, slug);
    if (!path)
        return std::nullopt;
    return fmt::format("[full output: {}]", display_shell_path(*path));
}

std::optional<std::string> force_tee_tail_hint(std::string_view content, std::string_view slug, uint64_t first_line)
{
    auto path = force_tee_path(content, slug);
    if (!path)
        return std::nullopt;
    return fmt::format("[see remaining: tail -n +{} {}]", first_line, display_shell_path(*path));
}

std::string escape_double_quoted_path(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '$' || c == '\\' || c == '`')
            out += '\\';
        out += c;
    }
    return out;
}

std::string display_shell_path(const fs::path& path)
{
    std::string text = path.string();
    if (auto home = paths::home_folder()) {
        if (auto part = path_part_under(*home, path); part && !part->empty())
            text = "~/" + part->string();
    }
    bool plain = true;
    for (size_t i = 0; i < text.size();) {
        size_t len;
        char32_t c = utils::decode_at(text, i, len);
        if (utils::is_unicode_space(c) || (c < 0x80 && std::string_view("!\"#$&'()*;<>?[\\]`{|}").find(
                                                           static_cast<char>(c)) != std::string_view::npos))
            plain = false;
        i += len;
    }
    if (plain)
        return text;
    if (text.starts_with("~/")) {
        std::string rest = text.substr(2);
        std::replace(rest.begin(), rest.end(), '\\', '/');
        return "\"$HOME/" + escape_double_quoted_path(rest) + "\"";
    }
    return "\"" + escape_double_quoted_path(text) + "\"";
}

}  // namespace pelunox::condense::tee
