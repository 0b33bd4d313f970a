/*
 * Sorts a request's words into settings and prompt words in one pass from left to right. Nothing
 * is reported from here: an unknown flag is only recorded, and values such as the guard mode are
 * stored unchecked, so the caller has to look at the result.
 */
#include "cli/options.hpp"

#include <cctype>

namespace pelunox::cli {

std::string Options::prompt() const
{
    std::string out;
    for (size_t i = 0; i < prompt_words.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += prompt_words[i];
    }
    return out;
}

bool looks_like_flag(const std::string& word)
{
    std::string_view w = word;
    if (!w.starts_with('-'))
        return false;
    w.remove_prefix(w.starts_with("--") ? 2 : 1);
    // A lone "-" and "-5" are therefore prompt words. The cast is needed because isalpha is
    // undefined for negative char values.
    if (w.empty() || !std::isalpha(static_cast<unsigned char>(w.front())))
        return false;
    return w.find_first_of(" \t\n") == std::string_view::npos;
}

Options parse_options(const std::vector<std::string>& words)
{
    Options o;
    bool flags_ended = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (flags_ended) {
            o.prompt_words.push_back(w);
            continue;
        }
        // Advances the loop's own index, so the value is not read again as a flag: "--model
        // --help" sets the model to "--help" and leaves help false.
        auto take = [&]() -> std::optional<std::string> {
            if (i + 1 < words.size())
                return words[++i];
            return std::nullopt;
        };
        if (w == "--command" || w == "-c") {
            o.command = true;
        } else if (w == "--allow") {
            // Shares its field with --deny and --guard, so the later one counts: "--deny --allow"
            // leaves "allow".
            o.guard_mode = "allow";
        } else if (w == "--deny") {
            o.guard_mode = "deny";
        } else if (w == "--agent") {
            o.agent = take();
        } else if (w == "--mode") {
            o.mode = take().value_or("build");
        } else if (w == "--guard") {
            o.guard_mode = take().value_or("");
        } else if (w == "--model") {
            o.model = take();
        } else if (w == "--provider") {
            o.provider = take();
        } else if (w == "--api-key") {
            o.api_key = take();
        } else if (w == "--api-base") {
            o.api_base = take();
        } else if (w == "--dir" || w == "--cwd") {
            o.dir = take();
        } else if (w == "--help" || w == "-h") {
            o.help = true;
        } else if (w == "--") {
            flags_ended = true;
        } else if (looks_like_flag(w)) {
            // Keeps the first unknown flag; later ones are dropped, and none of them reaches the
            // prompt.
            if (!o.unknown_flag)
                o.unknown_flag = w;
        } else {
            o.prompt_words.push_back(w);
        }
    }
    return o;
}

}  // namespace pelunox::cli
