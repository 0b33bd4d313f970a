#pragma once
// The page as the model sees it: a text in which every interactive element
// carries its number ([1], [2], ...), and the map from those numbers to the
// elements as they were captured.

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace pelunox::browser_automation::dom {

struct DomElement {
    size_t index = 0;
    std::string tag;            // lower case
    Json attributes = Json::object();  // the attributes the text shows, in page order
    std::string text;           // the element's own text, white space collapsed
    // Centre and size in viewport coordinates at capture time.
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct SerializedDomState {
    std::string llm_representation;
    std::map<size_t, DomElement> selector_map;
};

struct SerializedDomResult {
    SerializedDomState state;
    // The capture as the page returned it, when the caller asked to keep it.
    std::optional<Json> root;
    std::map<std::string, double> timings;  // milliseconds
    // The document's address and title when it was captured.
    std::string url;
    std::string title;
};

}  // namespace pelunox::browser_automation::dom
