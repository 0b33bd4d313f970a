#pragma once
// The light view of a web app that the browser pool and the page driver
// take: its id, its display title (the id when the app has no title) and
// its entry URL, held twice. It has no JSON form.

#include <string>

namespace pelunox::secretary {

struct WebAppSpec {
    std::string id;
    std::string title;
    std::string url;
    std::string home_url;
};

}  // namespace pelunox::secretary
