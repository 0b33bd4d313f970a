// Hiding secrets behind placeholders, masking them for display, and putting
// them back where the model wrote placeholders it was shown.

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "guard/guard.hpp"

namespace pelunox::guard {

namespace {

// Guillemets also occur in ordinary text, which is why restore checks what stands between them
// before it refuses anything.
constexpr std::string_view kOpen = "\xC2\xAB";   // «
constexpr std::string_view kClose = "\xC2\xBB";  // »
// Hidden values can nest: one rule may turn abc into «a-1» and a later one hide key=«a-1» as
// «b-1». Restoring «b-1» then brings «a-1» back into the text, which needs another pass. The cap
// ends the loop if values keep producing placeholders.
constexpr int kMaxRestorePasses = 8;

// `what` must not be empty: find would match at `pos` without advancing it and the loop would
// never end. Text put in is not searched again.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with)
{
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t at = text.find(what, pos);
        if (at == std::string_view::npos)
            break;
        out.append(text.substr(pos, at - pos));
        out.append(with);
        pos = at + what.size();
    }
    out.append(text.substr(pos));
    return out;
}

// The length of the UTF-8 character at i (1 for a stray byte).
size_t char_len(std::string_view s, size_t i)
{
    size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

// Every non-empty match of the pattern, left to right and without overlap,
// replaced by what `with` gives for the matched text.
template <typename F>
std::string replace_matches(const re2::RE2& re, std::string_view text, F&& with)
{
    std::string out;
    // `pos` is where the search resumes, `copied` where the unwritten text starts. An empty match
    // moves only `pos`, so the characters stepped over are still written later.
    size_t pos = 0, copied = 0;
    const re2::StringPiece subject(text.data(), text.size());
    while (pos <= text.size()) {
        re2::StringPiece m;
        // The whole subject is passed with a start offset rather than a cut-off tail, so ^ and \b
        // still judge a position by the text before it.
        if (!re.Match(subject, pos, subject.size(), re2::RE2::UNANCHORED, &m, 1))
            break;
        size_t b = static_cast<size_t>(m.data() - subject.data()), e = b + m.size();
        if (e == b) {
            // An empty match hides nothing; look again one character on.
            if (b >= text.size())
                break;
            pos = b + char_len(text, b);
            continue;
        }
        out.append(text.substr(copied, b - copied));
        out.append(with(text.substr(b, e - b)));
        copied = pos = e;
    }
    out.append(text.substr(copied));
    return out;
}

bool all_digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

// Looks the value up in the shared list and adds it if new, all under one lock, so two threads
// cannot give a value two placeholders or two values the same one. When the value cannot be held,
// kRedacted comes back instead; it has no entry, so restore cannot undo it.
std::string Guard::placeholder_for(std::string_view value, const std::string& name, std::string_view session) const
{
    if (value.size() > kMaxSecretBytes)
        return std::string(kRedacted);
    std::lock_guard lock(held_->mu);
    if (held_->broken)
        return std::string(kRedacted);
    try {
        auto& entries = held_->entries;
        for (auto& e : entries) {
            // Only the value is compared, so a secret matched by two rules keeps the name it was
            // first held under.
            if (e.value == value) {
                e.shown_in.emplace(session);
                return e.placeholder;
            }
        }
        // Checked after the search, so a full list still serves the values it already holds.
        if (entries.size() >= kMaxHeld)
            return std::string(kRedacted);
        // Numbers run per name: with two entries called token, the next is «token-3».
        size_t k = 0;
        for (const auto& e : entries)
            k += e.name == name;
        std::string ph = fmt::format("{}{}-{}{}", kOpen, name, k + 1, kClose);
        entries.push_back(Held{std::string(value), name, ph, {std::string(session)}});
        return ph;
    } catch (...) {
        // While the flag is set, new calls redact and restore puts nothing back, rather than rely
        // on a list whose update was cut short.
        held_->broken = true;
        return std::string(kRedacted);
    }
}

std::string Guard::hide(std::string_view text, std::string_view session) const
{
    std::string out(text);
    for (const auto& rule : secrets_) {
        if (rule.scope == SecretScope::Terminal)
            continue;
        if (rule.literal) {
            // placeholder_for records the value and marks it as shown to the session, so it must
            // not be called for a literal that is absent from the text.
            if (rule.literal->empty() || out.find(*rule.literal) == std::string::npos)
                continue;
            out = replace_all(out, *rule.literal, placeholder_for(*rule.literal, rule.name, session));
        } else {
            out = replace_matches(*rule.pattern, out,
                                  [&](std::string_view m) { return placeholder_for(m, rule.name, session); });
        }
    }
    return out;
}

std::string Guard::mask(std::string_view text) const { return masked(text, /*every_scope=*/false); }

std::string Guard::mask_all(std::string_view text) const { return masked(text, /*every_scope=*/true); }

// Nothing is recorded here, so unlike the result of hide this text cannot be restored.
std::string Guard::masked(std::string_view text, bool every_scope) const
{
    std::string out(text);
    for (const auto& rule : secrets_) {
        if (rule.scope == SecretScope::Ai && !every_scope)
            continue;
        if (rule.literal) {
            if (!rule.literal->empty())
                out = replace_all(out, *rule.literal, kRedacted);
        } else {
            out = replace_matches(*rule.pattern, out, [](std::string_view) { return std::string(kRedacted); });
        }
    }
    return out;
}

// Puts back the values shown to this session, then scans what is left and fails on a leftover that
// is recognisably a placeholder. Other text in guillemets passes through.
Result<std::string> Guard::restore(std::string_view text, std::string_view session) const
{
    if (text.find(kOpen) == std::string_view::npos)
        return std::string(text);
    std::string out(text);
    // Placeholders the vault knows but never showed to this session.
    std::vector<std::string> foreign;
    {
        std::lock_guard lock(held_->mu);
        if (!held_->broken) {
            try {
                for (int pass = 0; pass < kMaxRestorePasses; ++pass) {
                    bool replaced = false;
                    for (const auto& e : held_->entries) {
                        if (!e.shown_in.contains(session) ||
                            out.find(e.placeholder) == std::string::npos)
                            continue;
                        out = replace_all(out, e.placeholder, e.value);
                        replaced = true;
                    }
                    if (!replaced)
                        break;
                }
                // Collected after the passes, so a foreign placeholder that came in with a
                // restored value is caught too.
                for (const auto& e : held_->entries)
                    if (!e.shown_in.contains(session) && out.find(e.placeholder) != std::string::npos)
                        foreign.push_back(e.placeholder);
            } catch (...) {
                held_->broken = true;
                // Drops any half-done replacement. The scan below still runs on the original text,
                // so a placeholder bearing a rule's name ends in failure instead of being returned
                // as if restored.
                out = std::string(text);
                foreign.clear();
            }
        }
    }
    if (out.find(kOpen) == std::string::npos)
        return out;

    for (size_t i = out.find(kOpen); i != std::string::npos;) {
        size_t close = out.find(kClose, i + kOpen.size());
        if (close == std::string::npos)
            break;
        // Narrows to the innermost pair: in «x «token-1» the scan moves on to the second mark, or
        // the span would take in both and match nothing.
        size_t next_open = out.find(kOpen, i + kOpen.size());
        if (next_open != std::string::npos && next_open < close) {
            i = next_open;
            continue;
        }
        std::string span = out.substr(i, close + kClose.size() - i);
        // Tested before the rule names, since a foreign placeholder can fit those too and would
        // get the wrong explanation.
        if (std::find(foreign.begin(), foreign.end(), span) != foreign.end())
            return fail(fmt::format("{} is a secret placeholder from another conversation \xE2\x80\x94 it was never "
                                    "shown here, so it cannot be put back; re-run the step that read it here",
                                    span));
        std::string_view inner = std::string_view(out).substr(i + kOpen.size(), close - i - kOpen.size());
        // The last dash splits name from number, so a name may hold dashes itself: my-key-12 gives
        // my-key and 12.
        auto dash = inner.rfind('-');
        if (dash != std::string_view::npos && all_digits(inner.substr(dash + 1))) {
            std::string_view head = inner.substr(0, dash);
            for (const auto& rule : secrets_)
                if (rule.name == head)
                    return fail(fmt::format("{} is a secret placeholder from another run \xE2\x80\x94 nothing here "
                                            "knows what it stood for, so re-run the step that read it",
                                            span));
        }
        i = out.find(kOpen, close + kClose.size());
    }
    return out;
}

namespace {

// Programs that turn their input into another form of it (an encoding, a
// cut, a reversal, a compression, a script that may do any of that): a
// secret handed to one leaves the machine's output in a form the hiding
// cannot recognise.
constexpr std::string_view kReshapers[] = {
    "base32", "base64", "basenc", "xxd", "od", "hexdump", "rev", "cut", "tr", "fold", "iconv", "openssl",
    "gzip", "bzip2", "xz", "zstd", "lz4", "compress", "uuencode", "sed", "awk", "gawk", "perl", "python",
    "python3", "ruby", "node", "php", "lua", "jq", "dd", "split", "tac", "sort", "shuf", "printf", "eval", "exec", "source",
};

// Why a command holding placeholders must not get their values: it pipes
// or feeds text to another command (the value may flow into anything), or
// names a program that reshapes its input. Nothing when it does none of
// that. Quotes and backslashes are dropped first ("ba''se64" is base64); a
// path's last part counts (/usr/bin/base64).
std::optional<std::string> pipes_or_encodes(std::string_view original)
{
    // Text that was quoted is examined like the rest, so echo "a|b" counts as piping.
    std::string command;
    for (char c : original)
        if (c != '\'' && c != '"' && c != '\\')
            command += c;
    for (std::string_view feed : {"<<", "<(", ">(", "`", "$("})
        if (command.find(feed) != std::string::npos)
            return fmt::format("it feeds text to another command ({})", feed);
    for (size_t i = 0; i < command.size(); ++i) {
        if (command[i] != '|')
            continue;
        bool double_bar = (i + 1 < command.size() && command[i + 1] == '|') || (i > 0 && command[i - 1] == '|');
        if (!double_bar)
            return std::string("it pipes");
    }
    auto word_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    };
    // A slash ends a word, so /usr/bin/base64 yields usr, bin and base64. Position is ignored:
    // echo sort is refused like sort itself.
    size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && !word_char(command[i]))
            ++i;
        size_t start = i;
        while (i < command.size() && word_char(command[i]))
            ++i;
        std::string_view word = std::string_view(command).substr(start, i - start);
        for (auto r : kReshapers)
            if (word == r)
                return fmt::format("it runs {}", r);
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> Guard::ready_command(std::string_view command, std::string_view session) const
{
    std::string restored = TRY(restore(command, session));
    if (restored == command)
        return restored;
    // The command with its placeholders is examined, not the restored one, so a | inside a
    // secret's value does not count as a pipe.
    if (auto why = pipes_or_encodes(command))
        return fail(fmt::format("{} {} \xE2\x80\x94 {}, and a secret is never put back into a command that pipes or "
                                "reshapes it",
                                kRefusal, Act::run(command).describe(), *why));
    // The values can change what the command does, so the restored text is judged afresh. The
    // message describes the command with placeholders, which keeps the values out of it.
    if (!judge(Act::run(restored)).allowed())
        return fail(fmt::format("{} {} \xE2\x80\x94 with its secrets put back it is a different command, and that "
                                "one is not allowed",
                                kRefusal, Act::run(command).describe()));
    return restored;
}

}  // namespace pelunox::guard
