#include "skills/setup_doc.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "platform/held_files.hpp"
#include "skills/skill.hpp"

namespace pelunox::skills {

namespace {

bool name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Words of an install command line, never package names in this position.
bool installer_word(std::string_view t)
{
    static constexpr std::array<std::string_view, 6> words = {"pip", "pip3", "install", "python", "python3", "-m"};
    return std::find(words.begin(), words.end(), t) != words.end();
}

// pip options whose value is the next word.
bool option_with_value(std::string_view t)
{
    static constexpr std::array<std::string_view, 12> opts = {
        "-r", "-c", "-e", "-f", "-i", "--requirement", "--constraint", "--editable", "--find-links",
        "--index-url", "--extra-index-url", "--target"};
    return std::find(opts.begin(), opts.end(), t) != opts.end();
}

std::string_view trim_piece(std::string_view t)
{
    auto strip = [](char c) { return c == '"' || c == '\'' || c == ','; };
    while (!t.empty() && strip(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && strip(t.back()))
        t.remove_suffix(1);
    return t;
}

std::vector<std::string_view> split_white(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t start = i;
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

bool is_package_specifier(std::string_view t)
{
    // Name: letters and digits, with ".", "_" and "-" inside.
    size_t i = 0;
    if (t.empty() || !name_char(t[0]))
        return false;
    while (i < t.size() && (name_char(t[i]) || t[i] == '.' || t[i] == '_' || t[i] == '-'))
        ++i;
    if (!name_char(t[i - 1]))
        return false;
    // Extras: "[a,b]".
    if (i < t.size() && t[i] == '[') {
        size_t close = t.find(']', i);
        if (close == std::string_view::npos || close == i + 1)
            return false;
        for (size_t k = i + 1; k < close; ++k)
            if (!(name_char(t[k]) || t[k] == ',' || t[k] == '.' || t[k] == '_' || t[k] == '-'))
                return false;
        i = close + 1;
    }
    // Constraints: one or more of an operator and a version, comma-separated.
    while (i < t.size()) {
        size_t op = i;
        while (i < t.size() && (t[i] == '=' || t[i] == '<' || t[i] == '>' || t[i] == '!' || t[i] == '~'))
            ++i;
        std::string_view oper = t.substr(op, i - op);
        static constexpr std::array<std::string_view, 8> ops = {"==", ">=", "<=", "!=", "~=", ">", "<", "==="};
        if (std::find(ops.begin(), ops.end(), oper) == ops.end())
            return false;
        size_t v = i;
        while (i < t.size() && (name_char(t[i]) || t[i] == '.' || t[i] == '*' || t[i] == '+' || t[i] == '!' ||
                                t[i] == '_' || t[i] == '-'))
            ++i;
        if (i == v)
            return false;
        if (i < t.size()) {
            if (t[i] != ',')
                return false;
            ++i;
        }
    }
    return true;
}

std::vector<std::string> extract_dependencies(std::string_view text)
{
    std::vector<std::string> out;
    bool section = false;
    bool fence = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = unicode_trim(text.substr(start, end - start));
        start = end + 1;
        if (line.size() > 2 && line.substr(0, 3) == "## ") {
            section = line == "## Dependencies";
            continue;
        }
        if (!section)
            continue;
        if (line.size() > 2 && line.substr(0, 3) == "```") {
            fence = !fence;
            continue;
        }
        if (!fence)
            continue;
        // A line of shell text ("$(...)", "a; b", "a | b") names no packages.
        if (line.find_first_of("$;|&`()") != std::string_view::npos)
            continue;
        bool skip_value = false;
        for (std::string_view raw : split_white(line)) {
            std::string_view piece = trim_piece(raw);
            if (piece.empty())
                continue;
            if (skip_value) {
                skip_value = false;
                continue;
            }
            if (option_with_value(piece)) {
                skip_value = true;
                continue;
            }
            if (installer_word(piece) || piece.front() == '-' || !is_package_specifier(piece))
                continue;
            std::string name(piece);
            if (std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(std::move(name));
        }
    }
    return out;
}

std::string setup_md_text(const std::vector<std::string>& deps)
{
    if (!deps.empty()) {
        std::string names;
        for (const auto& d : deps)
            names += (names.empty() ? "" : " ") + d;
        return fmt::format("# Environment setup\n"
                           "\n"
                           "Provision an isolated Python environment for this skill inside this directory.\n"
                           "Steps:\n"
                           "1. `python3 -m venv env/.venv`\n"
                           "2. `env/.venv/bin/pip install --quiet {}`\n"
                           "3. Verify the installed modules import cleanly with env/.venv/bin/python.\n"
                           "4. Finish with `final_answer(\"env ready\")`.",
                           names);
    }
    return "# Environment setup\n"
           "\n"
           "No Python/Node dependencies were detected in SKILL.md.\n"
           "Create the isolated environment for this skill inside this directory:\n"
           "1. `python3 -m venv env/.venv`\n"
           "2. Read SKILL.md and install any runtime the skill needs into the venv.\n"
           "3. Finish with `final_answer(\"env ready\")`.";
}

void generate_setup_md(const std::filesystem::path& skill_dir)
{
    // The folder opened once, never through a link at its name, and both
    // files reached from it: one swapped for a link to another folder after
    // this is neither read nor written.
    platform::UniqueFd folder(open_skill_folder(skill_dir));
    if (!folder)
        return;
    platform::UniqueFd md(open_skill_file_at(folder.get(), "SKILL.md"));
    if (!md)
        return;
    struct stat st {};
    // A regular file only: a FIFO would never end, a device never stop.
    if (::fstat(md.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    auto text = platform::held::read_all(md.get());
    if (!text)
        return;
    // Written as a fresh file in the held folder and renamed over the name,
    // never through what lies there: a link or FIFO the folder's writer
    // left at the name is left alone. An existing document keeps its mode.
    mode_t mode = 0600;
    struct stat old {};
    if (::fstatat(folder.get(), "setup.md", &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(old.st_mode))
            return;
        mode = old.st_mode & 07777;
    }
    (void)platform::held::replace(folder.get(), "setup.md", mode, setup_md_text(extract_dependencies(*text)));
}

}  // namespace pelunox::skills
