#pragma once
// How the tools match engine tabs: the form in which two page addresses are
// compared to find an engine tab that already shows a page (scheme, host,
// explicit port and path without trailing slashes; user name, password,
// query and fragment do not count), and the engine's id of a mirrored tab.

#include <string>
#include <string_view>

namespace pelunox::tools {

// The address trimmed and read as an absolute URL (the URL Standard's
// parser: scheme and the host of http, https, ws, wss, ftp and file
// lower-cased, a default port dropped, "." and ".." segments resolved):
// scheme + "://" + host + (":" + port when explicit and not the default) +
// path with every trailing "/" removed. An address that does not parse
// gives its part before the first "#" with every trailing "/" removed.
std::string normalize_tab_url(std::string_view url);

// The engine's id of a side-panel tab: every leading "web-" removed (the
// panel shows engine tab "abrw" as "web-abrw").
std::string engine_tab_id(std::string_view id);

}  // namespace pelunox::tools
