/*
 * Gathers a workspace's files into a pack and keeps credentials out of it. collect_workspace_files
 * starts the recursive walk, which filters each entry by folder name, link target, file name and
 * size, then reads the text and passes it to key_shape. What passes goes to the PackBuilder, which
 * applies its own size limits; what looks like a credential is recorded there as withheld.
 * finish() then consumes the builder and writes the manifest and the accepted files through
 * build_zip.
 */
#include "packs/builder.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "core/path_within.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "stores/files.hpp"

namespace pelunox::packs {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 19> kSkippedFolders = {
    ".git", ".hg", ".svn", "node_modules", ".venv", "venv", "env", "__pycache__", "dist", "build",
    "target", ".next", ".nuxt", ".cache", ".pelunox", ".idea", ".vscode", "vendor", ".fresh-test"};

constexpr std::array<std::string_view, 33> kEligibleExtensions = {
    "md", "txt", "json", "toml", "yaml", "yml", "csv", "tsv", "html", "htm", "css", "js",
    "mjs", "cjs", "ts", "tsx", "jsx", "vue", "py", "rb", "go", "rs", "java", "sh",
    "bash", "zsh", "sql", "svg", "xml", "ini", "cfg", "conf", "gitignore"};

// A linked entry may be used when it resolves inside the walked root and,
// for a folder, does not lead back to the folder being walked or above it.
bool link_allowed(const fs::path& entry, const fs::path& root, const fs::path& dir, bool folder)
{
    // Paths are compared in canonical form, because a link's own path says nothing about where it
    // leads; a broken link fails here and is refused. While /w/a/b is walked, a folder link to
    // /w/a is refused since it contains the current folder and would recurse, but one to /w/c is
    // allowed.
    std::error_code ec;
    const auto target = fs::canonical(entry, ec);
    if (ec)
        return false;
    const auto croot = fs::canonical(root, ec);
    if (ec || !path_is_under(croot, target))
        return false;
    if (!folder)
        return true;
    const auto cdir = fs::canonical(dir, ec);
    return !ec && !path_is_under(target, cdir);
}

// "files/<prefix>/<path below root>", forward slashes only.
std::string archive_path(const fs::path& root, const fs::path& file, std::string_view prefix)
{
    // The relative path is computed from the names alone, so a linked file is packed under the
    // link's name and not its target's. With root /w and prefix "main", /w/src/a.ts becomes
    // "files/main/src/a.ts".
    std::string rel = file.lexically_relative(root).generic_string();
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return "files/" + std::string(prefix) + "/" + utf8_lossy(rel);
}

bool is_key_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The run of key characters at `i`.
size_t key_run(std::string_view text, size_t i)
{
    size_t j = i;
    while (j < text.size() && is_key_char(text[j]))
        ++j;
    return j - i;
}

// Keeps a prefix from matching in the middle of a longer name: the "sk-" inside "task-list" does
// not start a word.
bool starts_word(std::string_view text, size_t i) { return i == 0 || !is_key_char(text[i - 1]); }

// Known provider key prefixes and the length of key characters after them.
bool provider_key_at(std::string_view text, size_t i)
{
    struct Prefix {
        std::string_view text;
        size_t least;
    };
    static constexpr std::array<Prefix, 14> prefixes = {{
        {"sk-", 20},
        {"sk_live_", 16},
        {"rk_live_", 16},
        {"AKIA", 16},
        {"ASIA", 16},
        {"ghp_", 30},
        {"gho_", 30},
        {"ghs_", 30},
        {"github_pat_", 30},
        {"glpat-", 20},
        {"xoxb-", 20},
        {"xoxp-", 20},
        {"AIza", 30},
        {"hf_", 30},
    }};
    // The first character is a quick filter before the prefixes are compared, so a new prefix
    // needs its first letter in this string as well. The caller must pass an `i` inside the text.
    if (!starts_word(text, i) || std::string_view("sragxhA").find(text[i]) == std::string_view::npos)
        return false;
    for (const auto& p : prefixes)
        if (text.substr(i).starts_with(p.text) && key_run(text, i + p.text.size()) >= p.least)
            return true;
    return false;
}

// A value that names where the secret really is, or stands in for one,
// rather than holding it: a variable or template, an environment lookup, a
// call or a dotted name of code, a placeholder.
bool reference_value(std::string_view v)
{
    static constexpr std::array<std::string_view, 14> refs = {
        "process.env", "os.environ", "env(",        "getenv",   "secrets.", "vault:",   "your",
        "example",     "xxx",        "placeholder", "changeme", "dummy",    "redacted", "***"};
    // An empty value counts as a reference too, which also keeps the later front() calls valid.
    if (v.empty() || std::string_view("$<{(%[").find(v.front()) != std::string_view::npos)
        return true;
    if (v.find('(') != std::string_view::npos)
        return true;
    const std::string lower = ascii_lower(v);
    if (std::any_of(refs.begin(), refs.end(), [&](std::string_view r) { return lower.find(r) != std::string::npos; }))
        return true;
    // a.b.c of identifiers: an attribute or a setting's name.
    bool dotted = v.find('.') != std::string_view::npos;
    // "config.api.token" is taken for code, while a hyphen or other character outside identifiers,
    // or a leading digit, leaves the value suspect.
    for (char c : v)
        dotted = dotted && (is_key_char(c) || c == '.') && c != '-';
    return dotted && !(v.front() >= '0' && v.front() <= '9');
}

// NAME = value, NAME: value, "NAME": "value" with NAME ending in one of the
// secret words. A quoted value of at least 8 characters holding a digit, or
// of at least 12; an unquoted one of at least 8 with letters and digits.
bool assignment_at(std::string_view text, size_t i, size_t end)
{
    static constexpr std::array<std::string_view, 10> words = {"api_key",    "apikey",     "api-key", "token",
                                                               "secret",     "password",   "passwd",  "secret_key",
                                                               "access_key", "private_key"};
    const std::string_view name = text.substr(i, end - i);
    // Every secret word ends in one of these.
    if (name.empty() || std::string_view("yntdYNTD").find(name.back()) == std::string_view::npos)
        return false;
    auto ends_with = [&](std::string_view w) {
        if (name.size() < w.size())
            return false;
        for (size_t k = 0; k < w.size(); ++k) {
            char c = name[name.size() - w.size() + k];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != w[k])
                return false;
        }
        return true;
    };
    if (!std::any_of(words.begin(), words.end(), ends_with))
        return false;
    size_t j = end;
    // `end` is where the name stops, so for a quoted JSON name the closing quote comes first. In
    // `"api_key": "abcd1234"` this steps over that quote, the colon, the space and the opening
    // quote, and leaves abcd1234 as the value.
    if (j < text.size() && (text[j] == '"' || text[j] == '\''))
        ++j;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
        ++j;
    if (j >= text.size() || (text[j] != '=' && text[j] != ':'))
        return false;
    ++j;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
        ++j;
    const bool quoted = j < text.size() && (text[j] == '"' || text[j] == '\'');
    if (quoted)
        ++j;
    size_t v = j;
    while (v < text.size() && !std::isspace(static_cast<unsigned char>(text[v])) && text[v] != '"' && text[v] != '\'' &&
           text[v] != ',' && text[v] != ';')
        ++v;
    std::string_view value = text.substr(j, v - j);
    if (value.size() < 8 || reference_value(value))
        return false;
    const bool digit = std::any_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool letter = std::any_of(value.begin(), value.end(),
                                    [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    // Quotes suggest a literal, so the bar is lower: a quoted abcd1234 counts for its digit, and a
    // quoted abcdefgh does not, being shorter than 12. Without quotes, abcdefgh is passed over as
    // a likely word of code.
    if (quoted)
        return digit || value.size() >= 12;
    return digit && letter;
}

bool jwt_at(std::string_view text, size_t i)
{
    if (!starts_word(text, i) || !text.substr(i).starts_with("eyJ"))
        return false;
    // Three runs of at least 10 key characters joined by single dots are needed; a dot is no key
    // character, so key_run stops at each one.
    size_t j = i;
    for (int part = 0; part < 3; ++part) {
        size_t n = key_run(text, j);
        if (n < 10)
            return false;
        j += n;
        if (part < 2) {
            if (j >= text.size() || text[j] != '.')
                return false;
            ++j;
        }
    }
    return true;
}

// A run of 32 or more key or base64 characters with every kind of letter
// and digits in it and an entropy near that of random text.
bool random_run(std::string_view run)
{
    if (run.size() < 32)
        return false;
    size_t lower = 0, upper = 0, digit = 0;
    std::array<size_t, 256> counts{};
    for (char c : run) {
        lower += c >= 'a' && c <= 'z';
        upper += c >= 'A' && c <= 'Z';
        digit += c >= '0' && c <= '9';
        ++counts[static_cast<unsigned char>(c)];
    }
    if (lower < 2 || upper < 2 || digit < 2)
        return false;
    // Shannon entropy in bits per character. Sixteen distinct characters reach at most log2(16) =
    // 4 bits, so hex digits of one case stay below the limit, while 32 characters that all differ
    // reach 5.
    double entropy = 0;
    for (size_t n : counts) {
        if (n == 0)
            continue;
        double p = static_cast<double>(n) / static_cast<double>(run.size());
        entropy -= p * std::log2(p);
    }
    return entropy >= 4.3;
}

}  // namespace

std::optional<std::string> key_shape(std::string_view text)
{
    // The label must close within 80 characters of the opening dashes, so a mere mention of the
    // marker in running text does not count. The 11 is the length of the marker itself.
    if (text.find("-----BEGIN ") != std::string_view::npos) {
        size_t at = text.find("-----BEGIN ");
        size_t close = text.find("-----", at + 11);
        if (close != std::string_view::npos && close - at < 80)
            return std::string("a PEM block");
    }
    // One pass over the words; the most telling shape found anywhere wins.
    int best = 3;
    // `best` indexes this list, where a lower index is more telling and 3 means nothing found. A
    // provider key returns at once because nothing can beat it; after a token or an assignment,
    // only the checks for more telling shapes still run.
    static constexpr std::array<std::string_view, 3> names = {"a provider key", "a JSON web token", "a key assignment"};
    for (size_t i = 0; i < text.size();) {
        if (!is_key_char(text[i])) {
            ++i;
            continue;
        }
        size_t end = i + key_run(text, i);
        if (provider_key_at(text, i))
            return std::string(names[0]);
        if (best > 1 && jwt_at(text, i))
            best = 1;
        else if (best > 2 && assignment_at(text, i, end))
            best = 2;
        // Jumping to the end of the word means each check runs only at word starts.
        i = end;
    }
    if (best < 3)
        return std::string(names[best]);
    // Long random runs, hash sums ("sha512-...") and data URLs ("base64,")
    // aside.
    for (size_t i = 0; i < text.size();) {
        auto base64_char = [](char c) { return is_key_char(c) || c == '+' || c == '/' || c == '='; };
        if (!base64_char(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && base64_char(text[j]))
            ++j;
        std::string_view run = text.substr(i, j - i);
        if (run.size() < 32) {
            i = j;
            continue;
        }
        // The comma of "base64," is not a base64 character, so a data URL's run starts right
        // behind it and the marker is looked for in the 8 characters before. The hyphen of
        // "sha512-" does belong to the run, so that prefix is tested on the run itself.
        std::string_view before = text.substr(i >= 8 ? i - 8 : 0, i >= 8 ? 8 : i);
        bool hash_sum = run.starts_with("sha") || before.ends_with("base64,");
        // Path-like runs are names, not keys.
        bool path = std::count(run.begin(), run.end(), '/') > 2;
        if (!hash_sum && !path && random_run(run))
            return std::string("a long random string");
        i = j;
    }
    return std::nullopt;
}

// The file limit is tested first, so the sum cannot overflow. A refused file does not use up
// space: at a total of 16,777,000 a file of 300 bytes is skipped, but a later one of 200 still
// fits.
void PackBuilder::add_file(std::string path, std::string bytes)
{
    const std::uint64_t size = bytes.size();
    if (size <= kMaxPackFile && total_ + size <= kMaxPackTotal) {
        total_ += size;
        files_.emplace_back(std::move(path), std::move(bytes));
    } else {
        skipped_.push_back(std::move(path));
    }
}

// The manifest has to come first: build_zip leaves out a second item of the same path, so an added
// file named "pack.json" cannot take its place. The builder's files are moved out here, and
// withheld paths are not part of the result, so read those before the call.
Result<BuiltPack> PackBuilder::finish() &&
{
    std::vector<ArchiveItem> items;
    items.reserve(files_.size() + 1);
    items.emplace_back("pack.json", manifest_.to_json().dump(2));
    for (auto& f : files_)
        items.push_back(std::move(f));
    auto archive = TRY(build_zip(items));
    return BuiltPack{std::move(archive), std::move(skipped_)};
}

// A single leading dot is not an extension: ".gitignore" is accepted as a dot-name,
// ".eslintrc.json" by its "json", and "Makefile" is refused for having neither.
bool eligible_pack_file(std::string_view name)
{
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && !(dot == 0 && name.find('.', 1) == std::string_view::npos);
    if (!has_extension)
        return name.starts_with('.') && !name.starts_with("..");
    const std::string ext = ascii_lower(name.substr(dot + 1));
    return std::find(kEligibleExtensions.begin(), kEligibleExtensions.end(), ext) != kEligibleExtensions.end();
}

// Whole names are compared with case, extensions without, so "server.PEM" matches. "id_rsa.pub"
// does not, because its dot rules out the "id_" test and "pub" is no key extension.
bool credential_pack_file(std::string_view name)
{
    constexpr std::array<std::string_view, 5> kCredentialNames = {".netrc", ".npmrc", ".pypirc", ".pgpass",
                                                                   ".git-credentials"};
    if (name == ".env" || name.starts_with(".env."))
        return true;
    if (std::find(kCredentialNames.begin(), kCredentialNames.end(), name) != kCredentialNames.end())
        return true;
    // Private keys: SSH's "id_rsa", "id_ed25519" ... have no extension.
    if (name.starts_with("id_") && name.find('.') == std::string_view::npos)
        return true;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string ext = ascii_lower(name.substr(dot + 1));
    return ext == "pem" || ext == "key";
}

// Names must match whole and with case. The walk asks this about the folders it meets, not about
// its starting folder, so a workspace that is itself called "build" is still gathered.
bool skipped_pack_folder(std::string_view name)
{
    return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
}

void walk(const fs::path& root, const fs::path& dir, std::string_view prefix, PackBuilder& builder,
          std::size_t& counter, int depth)
{
    // The starting folder has depth 0, so folders up to 12 levels below it are read. `counter` is
    // shared by the whole recursion, which makes the file limit one for the entire walk; the loop
    // tests it again because a subfolder may have used it up.
    if (depth > kMaxWalkDepth || counter >= kMaxWalkFiles)
        return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        std::error_code kind_ec;
        const bool link = entry.is_symlink(kind_ec);
        const std::string name = entry.path().filename().string();
        if (entry.is_directory(kind_ec)) {
            if (skipped_pack_folder(name) || (link && !link_allowed(entry.path(), root, dir, true)))
                continue;
            walk(root, entry.path(), prefix, builder, counter, depth + 1);
            continue;
        }
        if (counter >= kMaxWalkFiles)
            return;
        // This comes before the eligibility test for two reasons: ".env" would pass that test as a
        // dot-name, and "server.pem" would fail it and disappear without being listed as withheld.
        // The user's include list is not consulted here, so it cannot bring these files back.
        if (credential_pack_file(name)) {
            builder.withhold(archive_path(root, entry.path(), prefix));
            continue;
        }
        if (!eligible_pack_file(name) || (link && !link_allowed(entry.path(), root, dir, false)))
            continue;
        // Checking the size first avoids loading a large file only to have the builder refuse it.
        const auto size = entry.file_size(kind_ec);
        if (kind_ec || size > kMaxPackFile)
            continue;
        auto text = stores::read_text_file(entry.path());
        if (!text || !*text)
            continue;
        std::string path = archive_path(root, entry.path(), prefix);
        // The user's choice is matched against the full archive path, "files/<prefix>/..."
        // included, not against the path on disk.
        if (auto found = key_shape(**text); found && !builder.included_anyway(path)) {
            builder.withhold(std::move(path), std::move(*found));
            continue;
        }
        builder.add_file(std::move(path), std::move(**text));
        ++counter;
    }
}

std::size_t collect_workspace_files(const fs::path& folder, std::string_view prefix, PackBuilder& builder)
{
    std::size_t counter = 0;
    walk(folder, folder, prefix, builder, counter, 0);
    return counter;
}

}  // namespace pelunox::packs
