/*
 * Turns a working file's bytes into the blob bytes a SHA-256 repository records, or says why it
 * cannot. `load` reads the attribute files and core.autocrlf into an ordered list of lines;
 * `rules` replays that list for one path, a later match overriding an earlier one; `refusal` and
 * `clean` act on the outcome. `clean` asks `refusal` first, so a path with a configured filter
 * fails before its bytes are examined. The conversion goes one way, from CRLF to LF. Config values
 * are looked up through the repository, which must outlive the loaded object.
 */
#include "git_internal/sha256_attributes.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "agent-core/src/ignore.hpp"
#include "core/text/ascii.hpp"
#include "git_internal/sha256_repo.hpp"

namespace pelunox::git_internal::sha256 {

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened yields an empty string, so `load` needs no check that
// info/attributes exists.
std::string read_small(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool truthy(const std::optional<std::string>& value)
{
    if (!value)
        return false;
    const std::string v = ascii_lower(*value);
    return v == "true" || v == "yes" || v == "on" || v == "1";
}

// What the text holds that tells text from binary, as git counts it.
struct Stats {
    size_t crlf = 0, lonecr = 0, nul = 0, printable = 0, nonprintable = 0;
};

Stats gather(std::string_view bytes)
{
    Stats s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            // A CRLF pair is counted once and its LF skipped: "a\r\nb\rc" gives crlf 1, lonecr 1
            // and printable 3.
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++s.crlf;
                ++i;
            } else {
                ++s.lonecr;
            }
        } else if (c == '\n') {
            continue;
        } else if (c == 127) {
            ++s.nonprintable;
        } else if (c < 32) {
            // Backspace, tab, escape and form feed count as text; a NUL raises both `nul` and
            // `nonprintable`.
            if (c == '\b' || c == '\t' || c == '\033' || c == '\014')
                ++s.printable;
            else if (c == 0)
                ++s.nul, ++s.nonprintable;
            else
                ++s.nonprintable;
        } else {
            ++s.printable;
        }
    }
    if (!bytes.empty() && bytes.back() == '\032' && s.nonprintable > 0)
        --s.nonprintable;  // a final DOS end-of-file character
    return s;
}

// One lone CR or NUL is enough. Otherwise the shift allows one nonprintable byte per full 128
// printable ones: with 1280 printable, 10 still pass as text and 11 do not; below 128 printable, a
// single one makes the file binary.
bool binary(const Stats& s) { return s.lonecr || s.nul || (s.printable >> 7) < s.nonprintable; }

// Drops a CR just where an LF follows it: "a\r\nb\rc" becomes "a\nb\rc".
std::string crlf_to_lf(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            out += bytes[i];
    return out;
}

}  // namespace

Conversions Conversions::load(const Repository& repo, const std::vector<std::string>& attribute_files)
{
    Conversions out;
    const std::string autocrlf = ascii_lower(repo.config("core.autocrlf").value_or(""));
    // `clean` tests only whether this is empty, so "true" and "input" lead to the same conversion.
    out.autocrlf_ = autocrlf == "true" || autocrlf == "yes" || autocrlf == "on" || autocrlf == "1" ? "true"
                    : autocrlf == "input"                                                          ? "input"
                                                                                                   : "";
    // Holds a reference to the repository, not a copy: `refusal` and `clean` must not be called
    // after it is gone.
    out.config_ = [&repo](const std::string& key) { return repo.config(key); };
    // The shallower files first, each file's lines in order, git's own
    // file last: a later line decides.
    std::vector<std::string> files = attribute_files;
    // Depth is the number of slashes: ".gitattributes" (0) comes before "a/.gitattributes" and
    // "b/.gitattributes" (1 each, then by name), whatever order the caller listed them in.
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        const auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
        return depth(a) != depth(b) ? depth(a) < depth(b) : a < b;
    });
    std::vector<std::pair<std::string, std::string>> sources;  // base, text
    for (const std::string& rel : files) {
        const size_t slash = rel.rfind('/');
        sources.emplace_back(slash == std::string::npos ? "" : rel.substr(0, slash), read_small(repo.workdir() / rel));
    }
    sources.emplace_back("", read_small(repo.common_dir() / "info" / "attributes"));
    for (const auto& [base, text] : sources) {
        std::istringstream in(text);
        for (std::string raw; std::getline(in, raw);) {
            std::istringstream words(raw);
            std::string pattern;
            // The extraction is tested first, so `pattern[0]` is read only when the line holds a
            // word.
            if (!(words >> pattern) || pattern[0] == '#' || pattern.starts_with("[attr]"))
                continue;
            Line line;
            line.base = base;
            if (pattern.ends_with("/"))
                continue;  // names folders, which hold no bytes
            if (pattern.starts_with("/"))
                pattern.erase(0, 1);
            line.anchored = pattern.find('/') != std::string::npos;
            line.pattern = pattern;
            for (std::string word; words >> word;) {
                if (word == "binary") {
                    line.attributes.emplace_back("text", std::nullopt);
                    continue;
                }
                if (word[0] == '-' || word[0] == '!') {
                    line.attributes.emplace_back(word.substr(1), std::nullopt);
                    continue;
                }
                // A present value, even an empty one, means set, and no value means unset: "text"
                // is stored as ("text", ""), "eol=lf" as ("eol", "lf").
                const size_t eq = word.find('=');
                if (eq == std::string::npos)
                    line.attributes.emplace_back(word, "");
                else
                    line.attributes.emplace_back(word.substr(0, eq), word.substr(eq + 1));
            }
            out.lines_.push_back(std::move(line));
        }
    }
    out.active_ = !out.lines_.empty() || !out.autocrlf_.empty();
    return out;
}

Conversions::Rules Conversions::rules(const std::string& rel) const
{
    Rules r;
    for (const Line& line : lines_) {
        std::string_view subject = rel;
        if (!line.base.empty()) {
            // The added slash keeps a base of "lib" from taking in "library/x".
            if (!rel.starts_with(line.base + "/"))
                continue;
            subject.remove_prefix(line.base.size() + 1);
        }
        // A pattern without a slash is compared with the last name alone: for "docs/a.txt",
        // "*.txt" is matched against "a.txt".
        if (!line.anchored)
            if (size_t slash = subject.rfind('/'); slash != std::string_view::npos)
                subject.remove_prefix(slash + 1);
        if (!agent_core::IgnoreFilter::glob_match(line.pattern, subject))
            continue;
        for (const auto& [name, value] : line.attributes) {
            if (name == "text") {
                r.text = !value ? Text::Unset : *value == "auto" ? Text::Auto : Text::Set;
            } else if (name == "crlf") {  // the older spelling
                if (!value)
                    r.text = Text::Unset;
                else if (*value == "input")
                    r.eol = Eol::Lf;
                else
                    r.text = Text::Set;
            } else if (name == "eol") {
                // A missing value equals neither string, so "-eol" or an unknown value puts an
                // earlier eol back to Unspecified.
                r.eol = value == "crlf" ? Eol::Crlf : value == "lf" ? Eol::Lf : Eol::Unspecified;
            } else if (name == "filter") {
                // A later "-filter" leaves an empty name here, which `refusal` reads as no filter.
                r.filter = value.value_or("");
            }
        }
    }
    return r;
}

std::optional<std::string> Conversions::refusal(const std::string& rel) const
{
    if (!active_)
        return std::nullopt;
    const Rules r = rules(rel);
    if (!r.filter || r.filter->empty())
        return std::nullopt;
    const std::string& name = *r.filter;
    if (config_("filter." + name + ".clean") || config_("filter." + name + ".process"))
        return fmt::format("the filter '{}' of {} cannot be run in a SHA-256 repository", name, rel);
    // A driver with neither command is let through unless it is marked required; its path then
    // gets the line-ending rules alone.
    if (truthy(config_("filter." + name + ".required")))
        return fmt::format("the clean filter '{}' of {} is required but not configured", name, rel);
    return std::nullopt;
}

Result<std::string> Conversions::clean(const std::string& rel, std::string bytes,
                                       const std::function<std::optional<std::string>()>& recorded) const
{
    if (!active_)
        return bytes;
    if (auto refused = refusal(rel))
        return fail(std::move(*refused));
    const Rules r = rules(rel);
    if (r.text == Text::Unset || bytes.empty())
        return bytes;
    bool automatic = false;
    if (r.text == Text::Auto)
        automatic = true;
    else if (r.text == Text::Unspecified && r.eol == Eol::Unspecified) {
        // With neither `text` nor `eol` given, core.autocrlf decides. An `eol` alone already marks
        // the path as text, so it skips this branch and stays non-automatic.
        if (autocrlf_.empty())
            return bytes;
        automatic = true;
    }
    const Stats s = gather(bytes);
    // Without a CRLF there is nothing to convert, and leaving here spares the call to `recorded`.
    if (!s.crlf)
        return bytes;
    if (automatic) {
        // Explicitly marked text never reaches this test, so its CRLFs are converted even when the
        // content looks binary.
        if (binary(s))
            return bytes;
        // A file recorded with CRs keeps them, so that it does not read as
        // changed.
        if (auto before = recorded(); before && before->find('\r') != std::string::npos)
            return bytes;
    }
    return crlf_to_lf(bytes);
}

}  // namespace pelunox::git_internal::sha256
