#include "secretary/onboarding/phone_texts.hpp"

#include <algorithm>

#include "core/json/json.hpp"
#include "core/text/unicode.hpp"
#include "plugins/dispatch.hpp"
#include "secretary/core/records.hpp"
#include "secretary/onboarding/codes.hpp"
#include "unicode/case.hpp"

namespace pelunox::secretary::login {

namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kOtpTexts = 40;

std::vector<PhoneText> texts_of(std::string_view output)
{
    std::vector<PhoneText> out;
    auto parsed = parse_json(unicode_trim(output));
    if (!parsed || !parsed->is_object())
        return out;
    auto texts = parsed->find("texts");
    if (texts == parsed->end() || !texts->is_array())
        return out;
    for (const auto& e : *texts) {
        if (!e.is_object())
            continue;
        auto kind = e.find("kind");
        auto text = e.find("text");
        if (kind == e.end() || text == e.end() || !kind->is_string() || !text->is_string())
            continue;
        out.push_back({kind->get<std::string>(), text->get<std::string>()});
    }
    return out;
}

}  // namespace

asio::awaitable<std::vector<PhoneText>> phone_recent_texts(std::shared_ptr<plugins::PluginManager> plugins,
                                                          std::int64_t since_ms, std::uint64_t limit)
{
    if (!plugins)
        co_return std::vector<PhoneText>{};
    Json args = Json::object();
    args["limit"] = limit;
    if (since_ms > 0)
        args["since_ms"] = since_ms;
    // The system's own call, not an agent's: there is no turn whose guard
    // could be asked, so the call goes ahead.
    auto system_call = [](std::string_view) { return true; };
    std::string output = co_await plugins::dispatch_tool(std::move(plugins), "mobile_recent_texts",
                                                         std::move(args), system_call);
    co_return texts_of(output);
}

asio::awaitable<std::optional<std::string>> otp_from_phone(std::shared_ptr<plugins::PluginManager> plugins,
                                                           const WebAppProfile& app, std::vector<std::string> tried,
                                                           std::int64_t since_ms)
{
    const std::string hint = unicode::lower_case(unicode_trim(app.title));
    struct Candidate {
        const PhoneText* text;
        bool mentions;
        bool plausible;
    };
    const auto texts = co_await phone_recent_texts(std::move(plugins), since_ms, kOtpTexts);
    std::vector<Candidate> candidates;
    for (const auto& t : texts) {
        const std::string low = unicode::lower_case(t.text);
        const bool mentions = !hint.empty() && low.find(hint) != std::string::npos;
        candidates.push_back({&t, mentions, mentions || t.kind == "sms" || mentions_code_keyword(low)});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.mentions && !b.mentions; });
    for (const auto& c : candidates) {
        // A text may hold an order number nearer to the keyword than its
        // code: once that was tried, its other numbers are still candidates.
        for (auto& code : entry_codes(c.text->text, c.plausible))
            if (std::find(tried.begin(), tried.end(), code) == tried.end())
                co_return std::move(code);
    }
    co_return std::nullopt;
}

}  // namespace pelunox::secretary::login
