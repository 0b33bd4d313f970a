/*
 * Turns a user's draft into a persona file on disk and removes such files again. A save runs the
 * name through agent_slug_normalize(), then agent_slug_valid() and the staff check, and finally
 * writes the output of compose_persona_file() to the slug's ".md" file. The disk is not changed
 * until the name and the mode have passed. A delete takes its name as given, without normalizing
 * it, so callers pass the slug that the save returned.
 */
#include "agents/authoring.hpp"

#include <system_error>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text/ascii.hpp"
#include "agents/catalogue.hpp"
#include "stores/files.hpp"

namespace pelunox::agents {

namespace fs = std::filesystem;

namespace {

// Used both for a malformed slug and for a clash with a staff member, so the caller cannot tell
// the two apart by the message.
constexpr std::string_view kInvalidName =
    "invalid persona name \xE2\x80\x94 use letters (any language), numbers, '-' or '_' (built-in names are reserved)";
constexpr std::string_view kInvalidMode = "mode must be build, plan or debug";

// The code points of UTF-8 text; a malformed sequence becomes U+FFFD.
std::vector<UChar32> code_points(std::string_view text)
{
    std::vector<UChar32> out;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        // U+FFFD is neither a letter nor a digit, so a slug with broken UTF-8 fails
        // agent_slug_valid() instead of losing the bad bytes unnoticed.
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

// Covers more than ASCII blanks: the no-break space U+00A0 and the ideographic space U+3000 count
// as well.
bool is_space(UChar32 c) { return u_isUWhiteSpace(c); }

bool is_zero_width(UChar32 c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF; }

bool letter_or_digit(UChar32 c)
{
    if (u_isUAlphabetic(c))
        return true;
    // Alphabetic covers letters of every script but not the digits; the number types add those,
    // along with signs such as a superscript two or a one-half.
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Trimmed, with every "\n" replaced by one blank.
std::string one_line(std::string_view text)
{
    // Trimming comes first so that line breaks at the ends vanish instead of turning into blanks:
    // "a\nb\n" becomes "a b".
    std::string out(ascii_trim(text));
    for (auto& c : out)
        if (c == '\n')
            c = ' ';
    return out;
}

// A staff member (or the built-in Secretary) already answers to the name:
// a persona under it would shadow or be shadowed by the member.
bool names_staff(const fs::path& data_dir, const std::string& slug)
{
    if (slug == "secretary")
        return true;
    std::error_code ec;
    // With the error_code overload a path that does not exist yields false and throws nothing, so
    // it counts as no staff member.
    return fs::is_directory(staff_dir(data_dir) / fs::path(slug), ec);
}

// A decoded path segment that cannot name a file inside the folder.
bool unusable_file_name(std::string_view name)
{
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos)
        return true;
    // Refuses names made of dots alone, such as "." or ".."; a dot among other characters, as in
    // "v1.2", passes.
    if (name.find_first_not_of('.') == std::string_view::npos)
        return true;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

}  // namespace

std::string agent_slug_normalize(std::string_view name)
{
    std::string kept;
    kept.reserve(name.size());
    int32_t i = 0;
    const auto n = static_cast<int32_t>(name.size());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(name.data(), i, n, c);
        // These characters are not Unicode white space, so the split below would leave them inside
        // a word, where two names that look alike would give different slugs. A malformed sequence
        // has c < 0 and is kept, which leaves it to agent_slug_valid() to refuse.
        if (c >= 0 && is_zero_width(c))
            continue;
        kept.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    // Split at white-space runs (Unicode white space), join with "-".
    std::string out;
    std::string word;
    i = 0;
    const auto m = static_cast<int32_t>(kept.size());
    // Adds the dash before a word, and not for the first one; an empty word adds nothing. Leading,
    // trailing and repeated blanks therefore leave no stray dash: "  My  Agent " gives "My-Agent".
    auto flush = [&] {
        if (word.empty())
            return;
        if (!out.empty())
            out += '-';
        out += word;
        word.clear();
    };
    while (i < m) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(kept.data(), i, m, c);
        if (c >= 0 && is_space(c))
            flush();
        else
            word.append(kept, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
    // The last word has no white space after it to trigger a flush.
    flush();
    return out;
}

bool agent_slug_valid(std::string_view slug)
{
    if (slug.empty())
        return false;
    if (slug == "build" || slug == "debug" || slug == "plan" || slug == "main" || slug == "auto")
        return false;
    auto cps = code_points(slug);
    // The limit counts code points, not bytes: 64 Chinese characters of three bytes each pass with
    // 192 bytes.
    if (cps.size() > 64)
        return false;
    bool any = false;
    for (UChar32 c : cps) {
        if (letter_or_digit(c))
            any = true;
        else if (c != '-' && c != '_')
            return false;
    }
    return any;
}

std::string compose_persona_file(std::string_view slug, std::string_view title, std::string_view description,
                                 std::string_view mode, std::string_view body)
{
    std::string out = "---\n";
    out += "name: ";
    out += slug;
    out += "\ntitle: ";
    // Front matter has one entry per line, so a title such as "A\nmode: plan" would otherwise add
    // a mode line of its own.
    out += one_line(title);
    out += "\ndescription: ";
    out += one_line(description);
    out += "\nmode: ";
    out += ascii_trim(mode);
    out += "\n---\n";
    // With a blank body the file ends right after the closing "---" line.
    if (auto b = ascii_trim(body); !b.empty()) {
        out += "\n";
        out += b;
        out += "\n";
    }
    return out;
}

Result<std::string> save_persona(const fs::path& data_dir, const PersonaDraft& draft)
{
    std::string slug = agent_slug_normalize(draft.name);
    // The order matters: a valid slug holds no dots or separators, so names_staff() joins just a
    // plain folder name to its path.
    if (!agent_slug_valid(slug) || names_staff(data_dir, slug))
        return fail(ErrorKind::Invalid, std::string(kInvalidName));
    // The comparison is exact, so a mode with blanks around it is refused here even though
    // compose_persona_file() would trim it.
    if (draft.mode != "build" && draft.mode != "plan" && draft.mode != "debug")
        return fail(ErrorKind::Invalid, std::string(kInvalidMode));

    fs::path dir = personas_dir(data_dir);
    std::error_code ec;
    // A folder that already exists is not an error, so repeated saves pass.
    fs::create_directories(dir, ec);
    if (ec)
        return fail(ErrorKind::Failed, "cannot create personas dir: " + ec.message());
    auto text = compose_persona_file(slug, draft.title, draft.description, draft.mode, draft.body);
    if (auto w = stores::atomic_write_text(dir / fs::path(slug + ".md"), text); !w)
        return fail(ErrorKind::Failed, "cannot write persona: " + w.error().to_string());
    // The slug can differ from the draft's name, and it is the name under which the file is found
    // later.
    return slug;
}

Result<void> delete_persona(const fs::path& data_dir, std::string_view name)
{
    if (name == "build" || name == "debug" || name == "plan" || name == "main")
        return fail(ErrorKind::Invalid, "built-in agents cannot be deleted");
    if (unusable_file_name(name))
        return fail(ErrorKind::NotFound, "persona not found");
    fs::path file = personas_dir(data_dir) / fs::path(std::string(name) + ".md");
    std::error_code ec;
    bool removed = fs::remove(file, ec);
    if (ec)
        return fail(ErrorKind::Failed, "cannot delete persona: " + ec.message());
    // remove() reports a file that was not there as false without an error, which separates "not
    // found" from a failed delete.
    if (!removed)
        return fail(ErrorKind::NotFound, "persona not found");
    return {};
}

}  // namespace pelunox::agents
