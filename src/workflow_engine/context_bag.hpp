#pragma once
// The variables of one workflow run (name -> JSON value, names flat) and the
// ${name} templating that node settings and room templates use.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::workflow_engine {

class ContextBag {
public:
    using Map = std::map<std::string, Json, std::less<>>;

    ContextBag() = default;
    // One entry per member of an object; any other value gives an empty bag.
    static ContextBag seed(Json variables);

    std::optional<Json> get(std::string_view name) const;
    // The value when it is a JSON string, else the empty text.
    std::string text(std::string_view name) const;
    void set(std::string name, Json value);
    void remove(std::string_view name);
    const Map& map() const { return vars_; }
    Map clone_map() const { return vars_; }
    // The bag as a JSON object (members in name order).
    Json to_json() const;

    // Replaces every ${name} (name trimmed) by the variable's text, or its
    // compact JSON when it is not a string, or nothing when it is missing.
    // Inserted values are not scanned again.
    std::string substitute(std::string_view text) const;

private:
    Map vars_;
};

// A copy of `value` with every string inside it templated; object member
// names and other values stay as they are.
Json substitute_value(const ContextBag& bag, const Json& value);

}  // namespace pelunox::workflow_engine
