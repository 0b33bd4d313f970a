#include <fmt/format.h>

#include "bridge_config/config.hpp"
#include "core/random.hpp"
#include "core/text/hex.hpp"
#include "core/text/sha256.hpp"
#include "core/text/unicode.hpp"
#include "stores/files.hpp"

namespace pelunox::bridge_config {

namespace {

// Equal lengths are compared without an early exit, so the time taken does
// not tell how much of a guessed token was right.
bool constant_time_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

std::string generate_token() { return hex_lower(random_bytes(24)); }

bool token_compare(std::string_view presented, std::string_view expected)
{
    std::string_view p = unicode_trim(presented);
    constexpr std::string_view kDigest = "sha256:";
    if (p.size() >= kDigest.size() && p.starts_with(kDigest))
        return constant_time_equal(unicode_trim(p.substr(kDigest.size())), sha256_hex(expected));
    return constant_time_equal(p, unicode_trim(expected));
}

std::string app_instance_id(std::string_view pelunox_id, std::string_view system_id)
{
    if (!pelunox_id.empty())
        return fmt::format("{}@{}", pelunox_id, system_id);
    return fmt::format("system:{}", system_id);
}

std::string load_or_create_system_id(const fs::path& data_dir)
{
    fs::path file = data_dir / "config" / "system.json";
    if (auto text = stores::read_text_file(file); text && *text && !(*text)->starts_with("\xEF\xBB\xBF")) {
        if (auto doc = parse_json(**text); doc && doc->is_object()) {
            auto it = doc->find("system_id");
            if (it != doc->end() && it->is_string() && !it->get<std::string>().empty())
                return it->get<std::string>();
        }
    }
    std::string id = "s" + hex_lower(random_bytes(4));
    Json out = Json::object();
    out["system_id"] = id;
    // Not being able to keep the id only means a new one next time.
    (void)stores::atomic_write_text(file, to_compact_json(out));
    return id;
}

}  // namespace pelunox::bridge_config
