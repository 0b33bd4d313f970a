/*
 * Reads and writes provider and model records as JSON, masks keys for display, and guesses
 * modalities from model ids. `Provider::from_json` runs `Model::from_json` on each list element
 * and gives up at the first failure. `to_masked_json` starts from the full `to_json` record and
 * replaces the keys. Optional members that are absent stay out of the written record, so "unknown"
 * and an explicit false remain distinct after a round trip.
 */
#include "models/provider.hpp"

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace pelunox::models {

namespace {

// `key` serves only the error text. One element that is not a string refuses the whole list.
Result<std::vector<std::string>> string_list(const Json& v, std::string_view key)
{
    if (!v.is_array())
        return fail(fmt::format("member `{}` must be an array, found {}", key, json_type_name(v)));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_string())
            return fail(fmt::format("member `{}` must hold strings, found {}", key, json_type_name(e)));
        out.push_back(e.get<std::string>());
    }
    return out;
}

// A list member: absent gives the fallback; null and wrong types refuse.
Result<std::vector<std::string>> list_or(const FieldReader& r, std::string_view key)
{
    if (!r.has(key))
        return std::vector<std::string>{};
    Json v = TRY(r.get<Json>(key));
    return string_list(v, key);
}

// An optional list member: absent or null give nothing.
Result<std::optional<std::vector<std::string>>> list_opt(const FieldReader& r, std::string_view key)
{
    auto v = TRY(r.get_opt<Json>(key));
    if (!v)
        return std::optional<std::vector<std::string>>{};
    return std::optional<std::vector<std::string>>(TRY(string_list(*v, key)));
}

// Leaves the key out rather than writing null, so reading the record back gives an empty optional
// again.
template <typename T>
void put_opt(Json& j, const char* key, const std::optional<T>& v)
{
    if (v)
        j[key] = *v;
}

std::string lower(std::string_view s)
{
    std::string out;
    // The root locale keeps the mapping independent of the machine's settings: Turkish rules would
    // turn "VISION" into a word with a dotless i, which no longer contains "vision".
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles)
{
    for (auto n : needles)
        if (text.find(n) != std::string_view::npos)
            return true;
    return false;
}

}  // namespace

Model Model::hinted(std::string id, std::string name)
{
    // The hint must be taken before `id` is moved into the model, since the string's content is
    // unspecified afterwards.
    auto hint = model_modality_hint(id);
    Model m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.supports_image = hint.image;
    m.supports_audio = hint.audio;
    m.supports_video = hint.video;
    return m;
}

Result<Model> Model::from_json(const Json& v)
{
    FieldReader r(v);
    Model m;
    m.id = TRY(r.get<std::string>("id"));
    m.name = TRY(r.get<std::string>("name"));
    m.supports_thinking = TRY(r.get_opt<bool>("supports_thinking"));
    m.reasoning_effort = TRY(r.get_opt<std::string>("reasoning_effort"));
    m.supported_efforts = TRY(list_opt(r, "supported_efforts"));
    m.effort_format = TRY(r.get_opt<std::string>("effort_format"));
    m.tier = TRY(r.get_opt<std::string>("tier"));
    m.is_default = TRY(r.get_or<bool>("is_default", false));
    m.supports_image = TRY(r.get_opt<bool>("supports_image"));
    m.supports_audio = TRY(r.get_opt<bool>("supports_audio"));
    m.supports_video = TRY(r.get_opt<bool>("supports_video"));
    m.enabled = TRY(r.get_or<bool>("enabled", true));
    m.tools = TRY(list_or(r, "tools"));
    return m;
}

Json Model::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    put_opt(j, "supports_thinking", supports_thinking);
    put_opt(j, "reasoning_effort", reasoning_effort);
    put_opt(j, "supported_efforts", supported_efforts);
    put_opt(j, "effort_format", effort_format);
    put_opt(j, "tier", tier);
    // The reader takes a missing `is_default` as false, so leaving it out loses nothing.
    if (is_default)
        j["is_default"] = true;
    put_opt(j, "supports_image", supports_image);
    put_opt(j, "supports_audio", supports_audio);
    put_opt(j, "supports_video", supports_video);
    j["enabled"] = enabled;
    j["tools"] = tools;
    return j;
}

Result<Provider> Provider::from_json(const Json& v)
{
    FieldReader r(v);
    Provider p;
    p.id = TRY(r.get<std::string>("id"));
    p.name = TRY(r.get<std::string>("name"));
    p.base_url = TRY(r.get_or<std::string>("base_url", ""));
    p.api_key = TRY(r.get_or<std::string>("api_key", ""));
    if (r.has("models")) {
        Json models = TRY(r.get<Json>("models"));
        if (!models.is_array())
            return fail(fmt::format("member `models` must be an array, found {}", json_type_name(models)));
        // The index in the error context counts from 0: a fault in the second model is reported
        // under "model 1".
        for (size_t i = 0; i < models.size(); ++i)
            p.models.push_back(TRY_CTX(Model::from_json(models[i]), fmt::format("model {}", i)));
    }
    p.tools_base_url = TRY(r.get_or<std::string>("tools_base_url", ""));
    p.tools_key = TRY(r.get_or<std::string>("tools_key", ""));
    return p;
}

Json Provider::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["base_url"] = base_url;
    j["api_key"] = api_key;
    Json list = Json::array();
    for (const auto& m : models)
        list.push_back(m.to_json());
    j["models"] = std::move(list);
    j["tools_base_url"] = tools_base_url;
    j["tools_key"] = tools_key;
    return j;
}

Json Provider::to_masked_json() const
{
    // Every member of `to_json` passes through here unchanged unless a line below overwrites it,
    // so a new secret member needs its own masking line.
    Json j = to_json();
    j["api_key"] = mask_key(api_key);
    j["tools_key"] = mask_key(tools_key);
    // Taken from the real keys, so a client can tell whether one is set without interpreting the
    // mask.
    j["has_api_key"] = !api_key.empty();
    j["has_tools_key"] = !tools_key.empty();
    return j;
}

std::string mask_key(std::string_view key)
{
    if (key.empty())
        return {};
    size_t chars = 0;
    // Counts characters rather than bytes by skipping UTF-8 continuation bytes, whose top two bits
    // are 10: "é" is two bytes but counts once.
    for (unsigned char b : key)
        if ((b & 0xC0) != 0x80)
            ++chars;
    // Eleven characters show only the stars; from twelve on, the last four are shown and at least
    // eight stay hidden.
    if (chars < 12)
        return "****";
    // Start of the last four characters.
    size_t start = key.size();
    // Steps back byte by byte but counts only bytes that begin a character, so the cut cannot
    // split a multi-byte one. For "abcdefghijkl" `start` goes from 12 to 8 and the result is
    // "****ijkl".
    for (int seen = 0; seen < 4 && start > 0;) {
        --start;
        if ((static_cast<unsigned char>(key[start]) & 0xC0) != 0x80)
            ++seen;
    }
    return "****" + std::string(key.substr(start));
}

ModalityHint model_modality_hint(std::string_view model_id)
{
    std::string id = lower(model_id);
    ModalityHint h;
    // Fragments match anywhere in the id, so a prefix or suffix around them does no harm. The
    // "o1", "o3" and "o4" tests look only at the start, because such short fragments could turn up
    // inside unrelated names.
    h.image = contains_any(id, {"vision",     "-vl",       "vl-",        "llava",       "pixtral",
                                "minicpm-v",  "internvl",  "glm-4v",     "cogvlm",      "qwen-vl",
                                "qwen2-vl",   "qwen2.5-vl", "qwen3-vl",  "gpt-4o",      "gpt-4-turbo",
                                "gpt-4.1",    "claude",    "gemini",     "moondream",   "fuyu",
                                "idefics",    "paligemma", "grok-vision", "deepseek-vl", "kimi",
                                "glm-4.5",    "glm-4.6"}) ||
              id.starts_with("o1") || id.starts_with("o3") || id.starts_with("o4");
    h.audio = contains_any(id, {"audio", "whisper", "realtime", "speech", "qwen-audio"});
    // The three lists are independent: an id with "gpt-4o" gets image and video, and gets audio
    // only if it also holds an audio fragment, as "gpt-4o-audio" does.
    h.video = contains_any(id, {"video", "gpt-4o", "gpt-4.1", "gemini", "qwen2.5-vl", "qwen3-vl"});
    return h;
}

}  // namespace pelunox::models
