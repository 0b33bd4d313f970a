/*
 * Builds the rules block of the system prompt from a folder of Markdown files. selected_rules
 * reads each candidate with read_rule_file, filters it by agent and sorts the survivors newest
 * first. rules_system_hint_in then flattens them into one line each until the rule count or the
 * character budget stops it. Unreadable or unsuitable files are skipped silently, so a bad file
 * costs only its own rule. All limits count UTF-8 characters, not bytes.
 */
#include "wisdom/rules_hint.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "models/data_dir.hpp"
#include "agents/frontmatter.hpp"

namespace pelunox::wisdom {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxRules = 10;
constexpr size_t kBodyChars = 200;
// Covers the rule lines with their "\n- " prefix and name; the heading and the closing count of
// left-out rules come on top.
constexpr size_t kBlockChars = 2000;

struct RuleFile {
    std::string name;
    std::string body;
    fs::file_time_type time;
};

// The whole file and its modification time, with one open, fstat, read and
// close (the block is built on every turn, over every rule file).
bool read_rule_file(const fs::path& file, std::string& out, fs::file_time_type& time)
{
    // O_CLOEXEC keeps the descriptor from leaking into a program that another thread starts
    // meanwhile.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        // The cast below is explicit because the system clock's tick may be coarser than a
        // nanosecond.
        auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
        time = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
    } else {
        // Without a time the file is still read, and the epoch sorts it behind files changed since
        // 1970.
        time = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    }
    out.clear();
    // One read for the size fstat gave; more while the file grew meanwhile.
    out.resize(ok && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096);
    size_t used = 0;
    while (true) {
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
        // Has to grow before the next read: asking for zero bytes would return 0 and look like the
        // end of the file.
        if (used == out.size())
            out.resize(out.size() * 2);
    }
    out.resize(used);
    ::close(fd);
    return true;
}

// For the agent "writer", the list "coder, Writer" matches at its second entry, as entries are
// trimmed and both sides lower-cased. The last entry has no comma after it, so substr takes the
// rest of the list.
bool applies_to(const std::map<std::string, std::string>& keys, std::string_view agent)
{
    auto it = keys.find("applies_to");
    if (it == keys.end() || it->second.empty())
        return true;
    std::string_view list = it->second;
    const std::string wanted = ascii_lower(agent);
    while (true) {
        size_t comma = list.find(',');
        if (ascii_lower(ascii_trim(list.substr(0, comma))) == wanted)
            return true;
        if (comma == std::string_view::npos)
            return false;
        list.remove_prefix(comma + 1);
    }
}

// Each line break becomes one space: "a\r\nb" gives "a b", and an empty line between them gives
// two spaces. A body over 200 characters ends up as 203, with the dots.
std::string flatten(std::string_view body)
{
    std::string out;
    for (bool first = true;; first = false) {
        size_t nl = body.find('\n');
        std::string_view line = body.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!first)
            out.push_back(' ');
        out.append(line);
        if (nl == std::string_view::npos)
            break;
        body.remove_prefix(nl + 1);
    }
    if (utf8_char_count(out) > kBodyChars)
        out = utf8_first_chars(out, kBodyChars) + "...";
    return out;
}

std::vector<RuleFile> selected_rules(const fs::path& folder, std::string_view agent)
{
    std::vector<RuleFile> rules;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return rules;
    std::string text;
    for (const auto& entry : it) {
        const fs::path& p = entry.path();
        auto ext = p.extension().native();
        // The comparison is case-sensitive, so a file ending in ".MD" is not a rule.
        if (ext != ".md" && ext != ".markdown")
            continue;
        fs::file_time_type time;
        if (!read_rule_file(p, text, time) || !utf8_well_formed(text))
            continue;
        auto fm = agents::split_frontmatter(text);
        if (!applies_to(fm.keys, agent))
            continue;
        RuleFile r;
        r.body = std::string(unicode_trim(fm.body));
        // Rules dropped here or above never enter the list, so they are not counted among the
        // "more rules" either.
        if (r.body.empty())
            continue;
        auto named = fm.keys.find("name");
        r.name = named != fm.keys.end() ? named->second : utf8_lossy(p.stem().native());
        r.time = time;
        rules.push_back(std::move(r));
    }
    // Rules with equal times keep the order in which the directory listed them, which the file
    // system decides.
    std::stable_sort(rules.begin(), rules.end(), [](const RuleFile& a, const RuleFile& b) { return a.time > b.time; });
    return rules;
}

}  // namespace

fs::path rules_dir() { return models::resolve_data_dir() / "ai" / "rules"; }

std::string rules_system_hint(std::string_view agent) { return rules_system_hint_in(rules_dir(), agent); }

std::string rules_system_hint_in(const fs::path& folder, std::string_view agent)
{
    auto rules = selected_rules(folder, agent);
    std::string text;
    size_t chars = 0;
    size_t added = 0;
    for (const auto& r : rules) {
        if (added == kMaxRules)
            break;
        std::string line = "\n- " + r.name + ": " + flatten(r.body);
        size_t n = utf8_char_count(line);
        // Stops at the first line that does not fit and tries no shorter, older rule after it.
        // With lines of 220 characters, nine make 1980 and a tenth would make 2200, so nine are
        // shown; of 12 rules the block then reports "+3 more rules".
        if (chars + n > kBlockChars)
            break;
        text += line;
        chars += n;
        ++added;
    }
    if (added < rules.size())
        text += "\n- +" + std::to_string(rules.size() - added) + " more rules in " + folder.string();
    // Drops the line feed that starts the first line. With no rules the text is empty here, and
    // the caller gets no heading at all.
    std::string_view trimmed = unicode_trim(text);
    if (trimmed.empty())
        return {};
    return "\n\n=== DURABLE RULES (from your corrections — always follow) ===\n" + std::string(trimmed) + "\n===";
}

}  // namespace pelunox::wisdom
