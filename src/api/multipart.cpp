#include "api/multipart.hpp"

#include <fmt/format.h>

#include "api/http.hpp"

namespace pelunox::api {

namespace {

// The value of `key` among "; key=value" parameters (quotes removed).
std::optional<std::string> param(std::string_view header, std::string_view key)
{
    size_t pos = 0;
    while ((pos = header.find(';', pos)) != std::string_view::npos) {
        ++pos;
        auto rest = trim_ows(header.substr(pos));
        auto eq = rest.find('=');
        if (eq == std::string_view::npos)
            continue;
        if (!iequals(trim_ows(rest.substr(0, eq)), key))
            continue;
        auto value = rest.substr(eq + 1);
        if (!value.empty() && value.front() == '"') {
            std::string out;
            for (size_t i = 1; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) {
                    out += value[++i];
                } else if (value[i] == '"') {
                    return out;
                } else {
                    out += value[i];
                }
            }
            return std::nullopt;
        }
        auto end = value.find(';');
        return std::string(trim_ows(value.substr(0, end)));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type)
{
    auto semi = content_type.find(';');
    auto essence = trim_ows(content_type.substr(0, semi));
    if (!iequals(essence, "multipart/form-data"))
        return std::nullopt;
    auto b = param(content_type, "boundary");
    if (!b || b->empty() || b->size() > 200)
        return std::nullopt;
    return b;
}

Result<std::vector<FormField>> parse_multipart(std::string_view body, std::string_view boundary)
{
    const std::string delimiter = "--" + std::string(boundary);
    std::vector<FormField> out;
    size_t pos = body.find(delimiter);
    if (pos == std::string_view::npos)
        return fail("no boundary found in the body");
    pos += delimiter.size();
    while (true) {
        if (body.substr(pos, 2) == "--")
            return out;
        if (body.substr(pos, 2) != "\r\n")
            return fail("malformed part delimiter");
        pos += 2;
        auto head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos)
            return fail("incomplete part headers");
        FormField field;
        auto headers = body.substr(pos, head_end - pos);
        size_t line_start = 0;
        while (line_start <= headers.size()) {
            auto nl = headers.find("\r\n", line_start);
            auto line = headers.substr(line_start, nl == std::string_view::npos ? std::string_view::npos : nl - line_start);
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                auto name = trim_ows(line.substr(0, colon));
                auto value = trim_ows(line.substr(colon + 1));
                if (iequals(name, "content-disposition")) {
                    field.name = param(value, "name");
                    field.filename = param(value, "filename");
                } else if (iequals(name, "content-type")) {
                    field.content_type = std::string(value);
                }
            } else if (!line.empty()) {
                return fail("malformed part header");
            }
            if (nl == std::string_view::npos)
                break;
            line_start = nl + 2;
        }
        pos = head_end + 4;
        auto end = body.find("\r\n" + delimiter, pos);
        if (end == std::string_view::npos)
            return fail("incomplete multipart stream");
        field.data = std::string(body.substr(pos, end - pos));
        out.push_back(std::move(field));
        pos = end + 2 + delimiter.size();
    }
}

}  // namespace pelunox::api
