#include "condense/src/discover/classify.hpp"

#include <array>
#include <vector>

#include "condense/src/core/text.hpp"

namespace pelunox::condense::registry {

namespace {

constexpr std::array<std::string_view, 10> kIgnoredExact = {"cd",   "sh",   "fi",   "pwd",  "echo",
                                                            "true", "wait", "bash", "done", "false"};

constexpr std::array<std::string_view, 47> kIgnoredPrefixes = {
    "cd ",     "cd\t",    "echo ",    "printf ",    "export ",    "source ", "mkdir ",   "rm ",
    "mv ",     "cp ",     "chmod ",   "chown ",     "touch ",     "which ",  "type ",    "test ",
    "true",    "false",   "sleep ",   "wait",       "kill ",      "set ",    "unset ",   "sort ",
    "uniq ",   "tr ",     "cut ",     "awk ",       "sed ",       "python3 -c", "python -c", "node -e",
    "ruby -e", "condense ", "pwd",    "bash ",      "sh ",        "then\n",  "then ",    "else\n",
    "else ",   "do\n",    "do ",      "for ",       "while ",     "if ",     "case "};

constexpr std::array<std::string_view, 6> kPhpTools = {"phpunit", "phpstan", "ecs", "pest", "paratest", "pint"};

struct Word {
    size_t pos;
    std::string_view text;
};

std::vector<Word> words_with_positions(std::string_view s)
{
    std::vector<Word> out;
    size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        size_t len;
        char32_t c = utils::decode_at(s, i, len);
        if (utils::is_unicode_space(c)) {
            if (start != std::string_view::npos) {
                out.push_back({start, s.substr(start, i - start)});
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos)
        out.push_back({start, s.substr(start)});
    return out;
}

std::string php_tool_path(std::string_view word)
{
    std::string p(utils::trim(word));
    for (char& c : p)
        if (c == '\\')
            c = '/';
    while (p.starts_with("./"))
        p.erase(0, 2);
    size_t dot = p.rfind('.');
    if (dot != std::string::npos && p.size() - dot - 1 == 3) {
        std::string ext = utils::ascii_lower(std::string_view(p).substr(dot + 1));
        if (ext == "bat" || ext == "cmd" || ext == "exe" || ext == "ps1")
            p.erase(dot);
    }
    return p;
}

}  // namespace

std::string strip_absolute_path(std::string_view command)
{
    if (command.starts_with(' '))
        return std::string(command);
    size_t blank = command.find(' ');
    std::string_view program = blank == std::string_view::npos ? command : command.substr(0, blank);
    if (program.find('/') == std::string_view::npos)
        return std::string(command);
    std::string_view last = program.substr(program.rfind('/') + 1);
    if (last.empty())
        return std::string(command);
    std::string out(last);
    if (blank != std::string_view::npos)
        out.append(command.substr(blank));
    return out;
}

std::optional<std::string_view> normalize_php_tool_word(std::string_view word)
{
    std::string pf = php_tool_path(word);
    auto dirs = utils::composer_bin_dirs();
    for (std::string_view tool : kPhpTools) {
        if (pf == tool)
            return tool;
        for (const auto& d : dirs) {
            std::string f = php_tool_path(d);
            std::string tail = f + "/" + std::string(tool);
            if (pf == tail || pf.ends_with("/" + tail))
                return tool;
        }
    }
    return std::nullopt;
}

std::string normalize_php_tool_command(std::string_view command)
{
    size_t i = 0;
    while (i < command.size()) {
        size_t len;
        char32_t c = utils::decode_at(command, i, len);
        if (utils::is_unicode_space(c))
            break;
        i += len;
    }
    std::string_view first = command.substr(0, i), rest = command.substr(i);
    if (auto tool = normalize_php_tool_word(first)) {
        std::string out(*tool);
        out.append(rest);
        return out;
    }
    return std::string(command);
}

std::optional<std::pair<std::string, std::string>> parse_golangci_run_parts(std::string_view command)
{
    auto words = words_with_positions(command);
    if (words.empty() || (words[0].text != "golangci" && words[0].text != "golangci-lint"))
        return std::nullopt;
    for (size_t i = 1; i < words.size(); ++i) {
        std::string_view w = words[i].text;
        if (w == "run") {
            std::string_view flags = command.substr(words[1].pos, words[i].pos - words[1].pos);
            std::string_view rest = command.substr(words[i].pos);
            return std::pair{std::string(utils::trim(flags)), std::string(utils::trim(rest))};
        }
        if (w == "--" || !w.starts_with('-'))
            return std::nullopt;
        if (w == "-")
            continue;
        std::string_view name = w;
        if (w.starts_with("--"))
            name = w.substr(0, w.find('='));
        bool takes_value = name == "-c" || name == "--color" || name == "--config" || name == "--trace-path" ||
                           name == "--cpu-profile-path" || name == "--mem-profile-path";
        if (takes_value && w.find('=') == std::string_view::npos)
            ++i;
    }
    return std::nullopt;
}

Classification classify_command(std::string_view command)
{
    Classification ignored;
    std::string_view trimmed = utils::trim(command);
    if (trimmed.empty())
        return ignored;
    for (auto e : kIgnoredExact)
        if (trimmed == e)
            return ignored;
    for (auto p : kIgnoredPrefixes)
        if (trimmed.starts_with(p))
            return ignored;

    std::string cmd(trimmed);
    if (auto m = rules::env_prefix_re().find(cmd))
        cmd = std::string(utils::trim(std::string_view(cmd).substr(m->end())));
    if (cmd.empty())
        return ignored;
    cmd = strip_absolute_path(cmd);
    if (cmd.starts_with("git ")) {
        std::string rest = cmd.substr(4);
        if (auto m = rules::git_global_opt_re().find(rest))
            rest.erase(m->begin(), m->end() - m->begin());
        cmd = "git " + std::string(utils::trim(rest));
    }
    cmd = normalize_php_tool_command(cmd);
    if (auto parts = parse_golangci_run_parts(cmd))
        cmd = "golangci-lint " + parts->second;

    if (cmd.starts_with("cat ") || (cmd.size() > 4 && (cmd.starts_with("head ") || cmd.starts_with("tail ")))) {
        auto words = utils::split_whitespace(cmd);
        for (size_t i = 1; i < words.size(); ++i) {
            if (words[i].starts_with('>') || words[i] == "<") {
                Classification c;
                c.kind = Classification::Kind::Unsupported;
                c.base_command = std::string(words[0]);
                return c;
            }
        }
    }

    auto rows = rules::matching_rows(cmd);
    if (!rows.empty()) {
        size_t r = rows.back();
        const auto& rule = rules::table()[r];
        Classification c;
        c.kind = Classification::Kind::Supported;
        c.row = r;
        c.condense_equivalent = std::string(rule.condense_cmd);
        c.category = std::string(rule.category);
        c.estimated_savings_pct = rule.savings_pct;
        if (auto m = rules::compiled()[r].find(cmd)) {
            if (auto sub = m->group(1)) {
                for (const auto& [name, pct] : rule.subcmd_savings)
                    if (name == *sub) {
                        c.estimated_savings_pct = pct;
                        break;
                    }
                for (const auto& [name, st] : rule.subcmd_status)
                    if (name == *sub) {
                        c.condense_status = st;
                        break;
                    }
            }
        }
        return c;
    }

    auto words = words_with_positions(cmd);
    if (words.empty())
        return ignored;
    Classification c;
    c.kind = Classification::Kind::Unsupported;
    if (words.size() == 1) {
        c.base_command = std::string(words[0].text);
    } else {
        std::string_view second = words[1].text;
        if (second.starts_with('-') || second.find('/') != std::string_view::npos ||
            second.find('.') != std::string_view::npos)
            c.base_command = std::string(words[0].text);
        else
            c.base_command = cmd.substr(0, words[1].pos + second.size());
    }
    return c;
}

}  // namespace pelunox::condense::registry
