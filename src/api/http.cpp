/*
 * Basic request and response pieces used by the handlers: method names, header lookup, path
 * parameters, response builders and checks on header and UTF-8 text. The JSON builders all end in
 * json_response, so content type and serialization are set in one place. A response body may be
 * split into a first string and further shared pieces, which count and join in that order.
 */
#include "api/http.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "core/text/ascii.hpp"

namespace pelunox::api {

// Matching is case-sensitive, so "get" gives Other. Going back through method_name, Other yields
// "", so the original text is lost.
Method parse_method(std::string_view t)
{
    if (t == "GET") return Method::Get;
    if (t == "HEAD") return Method::Head;
    if (t == "POST") return Method::Post;
    if (t == "PUT") return Method::Put;
    if (t == "PATCH") return Method::Patch;
    if (t == "DELETE") return Method::Delete;
    if (t == "OPTIONS") return Method::Options;
    return Method::Other;
}

std::string_view method_name(Method m)
{
    switch (m) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
    case Method::Options: return "OPTIONS";
    default: return "";
    }
}

// Folds ASCII letters only, by adding 32 ('A' 65 becomes 'a' 97), independent of the locale; other
// bytes must match exactly.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// Returns the first field of that name. The pointer refers into the list, so a later add or set
// can invalidate it.
const std::string* Headers::find(std::string_view name) const
{
    for (const auto& f : fields_)
        if (iequals(f.name, name))
            return &f.value;
    return nullptr;
}

// Keeps fields that already have this name, as repeated headers need; use set to replace them.
void Headers::add(std::string name, std::string value)
{
    // Room for the few fields most answers have, so that they do not grow
    // the list one at a time.
    if (fields_.capacity() == 0)
        fields_.reserve(4);
    fields_.push_back({std::move(name), std::move(value)});
}

void Headers::set(std::string name, std::string value)
{
    // Removes every spelling of the name, so setting "Content-Type" also drops "content-type". The
    // new field goes to the end. `name` is moved from only after this pass has used it.
    std::erase_if(fields_, [&](const Field& f) { return iequals(f.name, name); });
    fields_.push_back({std::move(name), std::move(value)});
}

const std::string& Request::param(std::string_view name) const
{
    // Static, so that the returned reference stays valid. A caller cannot tell a missing parameter
    // from an empty one.
    static const std::string empty;
    for (const auto& [k, v] : params)
        if (k == name)
            return v;
    return empty;
}

std::size_t Response::body_size() const
{
    std::size_t size = body.size();
    for (const auto& piece : body_rest)
        size += piece->size();
    return size;
}

std::string Response::whole_body() const
{
    std::string out;
    out.reserve(body_size());
    out += body;
    for (const auto& piece : body_rest)
        out += *piece;
    return out;
}

Response json_response(unsigned status, const Json& body)
{
    Response r;
    r.status = status;
    r.headers.add("content-type", "application/json");
    r.body = to_compact_json(body);
    return r;
}

Response text_response(unsigned status, std::string text)
{
    Response r;
    r.status = status;
    r.headers.add("content-type", "text/plain; charset=utf-8");
    r.body = std::move(text);
    return r;
}

Response empty_response(unsigned status)
{
    Response r;
    r.status = status;
    return r;
}

Response error_response(unsigned status, std::string_view message)
{
    Json j = Json::object();
    j["error"] = std::string(message);
    return json_response(status, j);
}

Response error_response(const Error& error) { return error_response(http_status(error.kind()), error.to_string()); }

asio::awaitable<Response> Handler::operator()(Request& req) const
{
    // The synchronous function wins when it is set; otherwise `async` must be, since it is called
    // unchecked.
    if (sync)
        co_return sync(req);
    co_return co_await async(req);
}

bool is_visible_header_value(std::string_view value)
{
    // Read as unsigned char so that bytes from 128 up fail the upper bound instead of turning
    // negative. Tab and 32 to 126 pass, and so does an empty value.
    for (unsigned char c : value)
        if (c != '\t' && (c < 32 || c > 126))
            return false;
    return true;
}

bool is_valid_utf8(std::string_view s)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        // The lead byte gives the length and the top bits of the code point. For C3 A9 the length
        // is 2 and cp starts at 3; the next byte makes it (3 << 6) | 0x29 = 0xE9. A stray
        // continuation byte such as 80 matches no pattern and is refused.
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        // Checked before the loop reads ahead, so a sequence cut off at the end is refused rather
        // than read past the view.
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses values written longer than needed (C0 80 decodes to 0, below 0x80), those above
        // 10FFFF, and surrogates (ED A0 80 decodes to D800).
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace pelunox::api
