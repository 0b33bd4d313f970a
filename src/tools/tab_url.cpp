// The URL Standard's parser (url/url.hpp), as far as the comparison
// of tab addresses needs it: scheme, host, port and path with dot segments
// resolved and the path's percent-encoding applied.

#include "tools/tab_url.hpp"

#include "core/text/unicode.hpp"
#include "url/url.hpp"

namespace pelunox::tools {

namespace {

std::string without_trailing_slashes(std::string s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

}  // namespace

std::string normalize_tab_url(std::string_view url)
{
    std::string trimmed(unicode_trim(url));
    // The parser drops ASCII tabs and line breaks anywhere in the input.
    std::string input;
    for (char c : trimmed)
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;
    if (auto parsed = pelunox::url::parse(input)) {
        std::string port = parsed->port ? ":" + std::to_string(*parsed->port) : std::string();
        return parsed->scheme + "://" + parsed->host + port + without_trailing_slashes(parsed->path);
    }
    return without_trailing_slashes(trimmed.substr(0, trimmed.find('#')));
}

std::string engine_tab_id(std::string_view id)
{
    while (id.starts_with("web-"))
        id.remove_prefix(4);
    return std::string(id);
}

}  // namespace pelunox::tools
