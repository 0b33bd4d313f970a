#include "script_host/answer.hpp"

#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "script_host/codec.hpp"
#include "script_host/json_text.hpp"

namespace pelunox::script_host {

ShapedAnswer shape_answer(std::string_view text)
{
    OJson value = OJson::parse(text, nullptr, false);
    if (value.is_discarded())
        return {200, std::string(text)};
    int status = 200;
    if (value.is_object()) {
        auto it = value.find("__status");
        if (it != value.end()) {
            if (it->is_number_unsigned() && it->get<std::uint64_t>() >= 100 && it->get<std::uint64_t>() <= 999)
                status = int(it->get<std::uint64_t>());
            // The last member takes the removed member's place.
            OJson shaped = OJson::object();
            auto last = std::prev(value.end());
            for (auto m = value.begin(); m != value.end(); ++m) {
                if (m == last && m.key() != "__status")
                    break;
                if (m.key() == "__status") {
                    if (last.key() != "__status")
                        shaped[last.key()] = last.value();
                    continue;
                }
                shaped[m.key()] = m.value();
            }
            value = std::move(shaped);
        }
    }
    return {status, compact_json(value)};
}

std::string_view answer_content_type(std::string_view body)
{
    if (!body.empty() && (body[0] == '{' || body[0] == '['))
        return "application/json";
    return "text/plain; charset=utf-8";
}

std::string server_error_body(std::string_view message)
{
    OJson out;
    out["ok"] = false;
    out["error"] = std::string(message);
    return compact_json(out);
}

std::string query_param(std::string_view query, std::string_view name)
{
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view piece = query.substr(start, end - start);
        start = end + 1;
        size_t eq = piece.find('=');
        if (eq == std::string_view::npos || piece.substr(0, eq) != name)
            continue;
        return percent_decode_utf8(piece.substr(eq + 1)).value_or(std::string());
    }
    return {};
}

}  // namespace pelunox::script_host
