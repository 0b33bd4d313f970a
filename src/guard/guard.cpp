/*
 * Turns the policy text into a Guard and makes the changed copies of it that a run needs, next to
 * the wording of acts and refusals. Compilation parses the JSON, finds the object that holds the
 * rules and sorts each pattern into a rule list by its section and rule word. The copying methods
 * start from *this and alter one member, so the original stays as it was, and the compiled
 * patterns and the vault are shared through pointers. Judging itself is not done here.
 */
#include "guard/guard.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/paths.hpp"
#include "core/text/unicode.hpp"
#include "guard/report.hpp"
#include "guard/text.hpp"

namespace pelunox::guard {

// ---- acts and policies ----

std::string Act::describe() const
{
    switch (kind_) {
    case Kind::Run: return "running " + quote(unicode_trim(command_));
    case Kind::Read: return "reading " + quote(path_.string());
    case Kind::Write: return "writing " + quote(path_.string());
    }
    // Reached only by a value outside the enum, since each kind returns above.
    return {};
}

std::string refusal(const Act& act, std::string_view reason)
{
    return fmt::format("{} {} \xE2\x80\x94 {}", kRefusal, act.describe(), reason);
}

Policy Policy::parse(std::string_view word)
{
    std::string w = ascii_lower(unicode_trim(word));
    if (w == "allow")
        return Allow;
    if (w == "deny" || w == "block")
        return Deny;
    // An unknown word ends here, so a misspelt "alow" still leads to questions instead of skipping
    // them.
    return Confirm;
}

std::string tidy_name(std::string_view name)
{
    std::string lowered = ascii_lower(unicode_trim(name));
    std::string out;
    for (size_t i = 0; i < lowered.size();) {
        // Walks by character, not by byte, so a multi-byte letter gives one "-" rather than
        // several. " DB Key é!" becomes "db-key---" and, once stripped, "db-key".
        auto ch = decode_at(lowered, i);
        // A multi-byte character is set to 0, which fails the keep test below.
        char c = ch.len == 1 ? static_cast<char>(ch.cp) : 0;
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        out += keep ? c : '-';
        i += ch.len;
    }
    size_t b = out.find_first_not_of('-');
    if (b == std::string::npos)
        return "secret";
    size_t e = out.find_last_not_of('-');
    return out.substr(b, e - b + 1);
}

Here here()
{
    Here h;
    if (auto home = paths::home_folder())
        h.home = *home;
    std::error_code ec;
    // The error_code form does not throw when the current folder is gone or unreadable; cwd then
    // stays empty.
    auto cwd = fs::current_path(ec);
    if (!ec)
        h.cwd = cwd;
    return h;
}

// ---- construction and copies ----

Guard::Guard() : held_(std::make_shared<Vault>()) {}

namespace {

enum class Section { Commands, Paths, Secrets };

// Compiles one pattern and hands a failure back as an error instead of letting RE2 log it. The
// result is a shared pointer to a const object, so copies of a guard reuse the compiled program.
Result<Pattern> compile_rule(std::string_view pattern)
{
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    // A pattern over RE2's memory budget fails here as well.
    if (!re->ok())
        return fail(re->error());
    return re;
}

// The rule word: "deny" when missing or not a string.
std::string rule_word(const Json& element)
{
    auto it = element.find("rule");
    if (it == element.end() || !it->is_string())
        return "deny";
    return ascii_lower(unicode_trim(it->get_ref<const std::string&>()));
}

}  // namespace

Result<Guard> Guard::compile_from_json(std::string_view text, const Here& here, std::vector<std::string>* notes)
{
    // Callers may pass no list, and the lines are then dropped.
    auto note = [&](std::string line) {
        if (notes)
            notes->push_back(std::move(line));
    };
    Guard g;
    g.home_ = here.home;
    g.cwd_ = here.cwd;

    auto doc = parse_json(text);
    if (!doc)
        return fail(doc.error().to_string());
    if (!doc->is_object())
        return fail(fmt::format("its top level is {}, not an object", json_type_name(*doc)));
    // Rules may sit at the top level or under "guard". Once a "guard" member exists, lists beside
    // it are not looked at. The pointer leads into doc, which has to outlive the loop.
    const Json* root = &*doc;
    if (auto it = doc->find("guard"); it != doc->end()) {
        if (!it->is_object())
            return fail(fmt::format("its \"guard\" member is {}, not an object", json_type_name(*it)));
        root = &*it;
    }

    for (auto [key, section] : {std::pair{"commands", Section::Commands}, std::pair{"paths", Section::Paths},
                                std::pair{"secrets", Section::Secrets}}) {
        auto sec = root->find(key);
        if (sec == root->end())
            continue;
        if (!sec->is_array()) {
            note(fmt::format("\"{}\" is not a list: its rules are left out", key));
            continue;
        }
        for (size_t i = 0; i < sec->size(); ++i) {
            const Json& el = (*sec)[i];
            std::string where = fmt::format("{}[{}]", key, i);
            auto pat = el.is_object() ? el.find("pattern") : el.end();
            // The object test has to come first, as pat is just a placeholder iterator for other
            // types. An empty pattern is left out because an empty expression matches every text.
            if (!el.is_object() || pat == el.end() || !pat->is_string() || pat->get_ref<const std::string&>().empty()) {
                note(where + " has no usable \"pattern\": left out");
                continue;
            }
            const std::string& pattern = pat->get_ref<const std::string&>();

            if (section == Section::Secrets) {
                SecretRule rule;
                auto name = el.find("name");
                rule.name = tidy_name(name != el.end() && name->is_string() ? name->get_ref<const std::string&>()
                                                                            : std::string("secret"));
                auto scope = el.find("scope");
                std::string sw = scope != el.end() && scope->is_string()
                                     ? ascii_lower(unicode_trim(scope->get_ref<const std::string&>()))
                                     : std::string("ai");
                // A missing scope, or one that is not a string, was read as "ai" above. An unknown
                // word such as "termnal" gives Both, the widest hiding, rather than dropping the
                // rule.
                rule.scope = (sw == "ai" || sw.empty())          ? SecretScope::Ai
                             : (sw == "terminal" || sw == "term") ? SecretScope::Terminal
                                                                  : SecretScope::Both;
                auto literal = el.find("literal");
                if (literal != el.end() && literal->is_boolean() && literal->get<bool>()) {
                    // The text is kept as written and not compiled, so characters like "." or "("
                    // stand for themselves. This needs JSON true; "literal": "true" is treated as
                    // an expression.
                    rule.literal = pattern;
                } else {
                    auto re = compile_rule(pattern);
                    // Fails the whole policy, unlike the notes above: leaving out a rule that does
                    // not compile would quietly loosen what the guard enforces.
                    if (!re)
                        return fail(fmt::format("{}: pattern /{}/ does not compile: {}", where, pattern,
                                                re.error().message()));
                    rule.pattern = std::move(*re);
                }
                g.secrets_.push_back(std::move(rule));
                continue;
            }

            std::string word = rule_word(el);
            std::vector<Pattern>* target = nullptr;
            if (section == Section::Commands) {
                // Such an element lands in no list, and because it is skipped before compilation,
                // a faulty pattern in it does not fail the policy.
                if (word == "auto")
                    continue;
                // Every word not named here falls to the deny list, so a misspelt "alow" blocks
                // the command instead of letting it through.
                target = (word == "ask" || word == "confirm") ? &g.confirm_
                         : word == "allow"                     ? &g.allow_
                                                               : &g.deny_;
            } else {
                // There is no allow-list for paths, so the element has no effect and its pattern
                // is not compiled.
                if (word == "allow")
                    continue;
                target = (word == "read" || word == "readonly" || word == "read-only" || word == "read_only")
                             ? &g.read_only_
                             : &g.deny_paths_;
            }
            auto re = compile_rule(pattern);
            if (!re)
                return fail(
                    fmt::format("{}: pattern /{}/ does not compile: {}", where, pattern, re.error().message()));
            target->push_back(std::move(*re));
        }
    }
    return g;
}

Guard Guard::scoped(std::optional<std::vector<fs::path>> folders) const
{
    Guard g = *this;
    // Replaces an earlier scope; the two are not intersected.
    g.scope_ = std::move(folders);
    return g;
}

Guard Guard::with_cwd(fs::path dir) const
{
    Guard g = *this;
    g.cwd_ = std::move(dir);
    return g;
}

Guard Guard::sharing_vault_of(const Guard& other) const
{
    Guard g = *this;
    // Only the pointer is switched: entries in this guard's previous vault are not merged into the
    // other one, and both guards add to the shared vault from now on.
    g.held_ = other.held_;
    return g;
}

// More lenient than compile_from_json: a bad pattern costs only itself, and the rest are still
// added after the confirm rules already present.
Guard Guard::with_confirms(const std::vector<std::string>& patterns) const
{
    Guard g = *this;
    for (const auto& p : patterns) {
        auto re = compile_rule(p);
        if (!re) {
            report_problem(fmt::format("confirm pattern /{}/ does not compile and is left out: {}", p,
                                       re.error().message()));
            continue;
        }
        g.confirm_.push_back(std::move(*re));
    }
    return g;
}

std::vector<Held> Guard::held() const
{
    // Other guards may be writing to the same vault, so the entries are copied under its mutex.
    // The caller can read the copy without a lock but does not see later additions.
    std::lock_guard lock(held_->mu);
    return held_->entries;
}

}  // namespace pelunox::guard
