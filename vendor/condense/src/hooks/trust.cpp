/*
 * Judges a filter file by comparing the SHA-256 of its bytes with the digest recorded under its
 * canonical path in a JSON store. In check_trust_with_content the digest and the returned text
 * come from the same read, so the text handed on is the text that was compared. A file that cannot
 * be read, an unreadable store and a path without an entry all give Untrusted, not an error. The
 * continuous-integration override returns before the store is consulted.
 */
#include "condense/src/hooks/trust.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "condense/src/core/text.hpp"
#include "core/json/json.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"

namespace pelunox::condense::trust {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    // An empty file sets the fail bit of ss, since nothing is inserted, but ss.str() still yields
    // an empty string, so the file counts as read.
    ss << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    // A folder opens on Linux but reads nothing useful.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return std::nullopt;
    return ss.str();
}

bool env_is(const char* name, std::string_view value)
{
    const char* v = std::getenv(name);
    // The null test keeps an unset variable from matching any value, and the comparison is exact,
    // so "true" does not match "1".
    return v && std::string_view(v) == value;
}

}  // namespace

std::vector<std::pair<std::string, std::filesystem::path>> gated_filter_paths_labeled()
{
    std::vector<std::pair<std::string, std::filesystem::path>> out;
    // This path is relative and so depends on the current directory when it is used; canonical_key
    // turns it into an absolute one for the lookup.
    out.emplace_back("project", std::filesystem::path(".condense") / "filters.toml");
    if (auto cfg = paths::config_home())
        out.emplace_back("global", *cfg / "condense" / "filters.toml");
    return out;
}

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: the byte 0xa7 becomes "a7". The digits must stay lower case, because
        // check_trust_with_content compares digests as plain strings.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

Result<std::filesystem::path> store_path()
{
    auto data = paths::data_home();
    if (!data)
        return fail("Cannot determine local data directory");
    return *data / "condense" / "trusted_filters.json";
}

Result<std::string> canonical_key(const std::filesystem::path& path)
{
    std::error_code ec;
    // Resolves symbolic links and dot segments, so different routes to one file reach the same
    // store entry. It fails when the file does not exist.
    auto canon = std::filesystem::canonical(path, ec);
    if (ec)
        return fail(Error(ec.message()).with_context("Cannot resolve path: " + path.string()));
    return utils::from_utf8_lossy(canon.string());
}

Result<TrustStore> parse_store(std::string_view text)
{
    auto doc = TRY(parse_json(text));
    FieldReader r(doc);
    TrustStore store;
    store.version = TRY(r.get<uint32_t>("version"));
    auto trusted = TRY(r.get<Json>("trusted"));
    if (!trusted.is_object())
        return fail("\"trusted\" must be an object");
    // A single entry with a missing or mistyped field fails the whole parse, so no partly filled
    // store is returned.
    for (auto it = trusted.begin(); it != trusted.end(); ++it) {
        FieldReader e(it.value());
        TrustEntry entry;
        entry.sha256 = TRY_CTX(e.get<std::string>("sha256"), "entry " + it.key());
        entry.trusted_at = TRY_CTX(e.get<std::string>("trusted_at"), "entry " + it.key());
        store.trusted[it.key()] = std::move(entry);
    }
    return store;
}

Result<TrustStore> read_store()
{
    auto path = TRY(store_path());
    struct stat st{};
    // A store that cannot be found counts as empty, not as an error, so lookups then end in
    // Untrusted without a warning.
    if (::stat(path.c_str(), &st) != 0)
        return TrustStore{};
    auto text = read_file(path);
    if (!text)
        return fail(Error("cannot read the file").with_context("Failed to read trust store: " + path.string()));
    auto store = parse_store(*text);
    if (!store)
        return fail(std::move(store.error()).with_context("Failed to parse trust store: " + path.string()));
    return store;
}

Result<std::pair<TrustStatus, std::optional<std::string>>> check_trust_with_content(
    const std::filesystem::path& path)
{
    using Kind = TrustStatus::Kind;
    using Out = std::pair<TrustStatus, std::optional<std::string>>;
    if (env_is("CONDENSE_TRUST_PROJECT_FILTERS", "1")) {
        bool ci = false;
        for (const char* name : {"CI", "GITHUB_ACTIONS", "GITLAB_CI", "JENKINS_URL", "BUILDKITE"}) {
            const char* v = std::getenv(name);
            // Only presence matters here: any valid UTF-8 value counts, even an empty one.
            if (v && utils::is_valid_utf8(v)) {
                ci = true;
                break;
            }
        }
        if (ci) {
            auto text = read_file(path);
            // Under the override a failed read is an error, unlike the plain Untrusted of the
            // normal route below.
            if (!text || !utils::is_valid_utf8(*text))
                return fail(Error("cannot read the file as UTF-8 text")
                                .with_context("Failed to read filter: " + path.string()));
            return Out{TrustStatus{Kind::EnvOverride, {}, {}}, std::move(*text)};
        }
        log::line("", "[condense] WARNING: CONDENSE_TRUST_PROJECT_FILTERS=1 ignored (CI environment not detected)");
    }
    // Read before the path is resolved, so a missing file ends as Untrusted; canonical_key would
    // turn it into an error.
    auto bytes = read_file(path);
    if (!bytes)
        return Out{TrustStatus{}, std::nullopt};
    auto key = TRY(canonical_key(path));
    auto store = read_store();
    if (!store) {
        const auto& ctx = store.error().context();
        // The failure from store_path carries no context, so its message is shown instead.
        std::string outer = ctx.empty() ? store.error().message() : ctx.back();
        log::line("", fmt::format("[condense] WARNING: trust store unreadable ({}), treating all filters as untrusted",
                                  outer));
        return Out{TrustStatus{}, std::nullopt};
    }
    auto it = store->trusted.find(key);
    if (it == store->trusted.end())
        return Out{TrustStatus{}, std::nullopt};
    // Hashed before the UTF-8 test, so an altered file is reported as ContentChanged even when its
    // new bytes are not valid text.
    std::string actual = sha256_hex(*bytes);
    if (actual != it->second.sha256)
        return Out{TrustStatus{Kind::ContentChanged, it->second.sha256, actual}, std::nullopt};
    if (!utils::is_valid_utf8(*bytes)) {
        log::line("", fmt::format("[condense] WARNING: trusted filter {} is not valid UTF-8 \u2014 treating as untrusted",
                                  path.string()));
        return Out{TrustStatus{}, std::nullopt};
    }
    return Out{TrustStatus{Kind::Trusted, {}, {}}, std::move(*bytes)};
}

}  // namespace pelunox::condense::trust
