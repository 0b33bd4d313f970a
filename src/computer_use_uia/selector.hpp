#pragma once
// The selector language of the element operations: steps joined by " >> ",
// each step a choice of conditions ("||" between alternatives, "&&" inside
// one), a condition "role:Button" (the control type, any case), "name:Save"
// (a part of the name, any case) or "id:save" (the automation id, exactly).
// A first step "process:NAME" scopes the rest to one application.
//
//   auto s = TRY(parse_selector("process:gedit >> role:Button && name:save"));
//   matches(s.steps[0], {"Button", "Save as", ""});   // true

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pelunox::computer_use_uia {

struct Condition {
    enum class Kind { Role, Name, Id } kind;
    std::string value;
};

// Alternatives, each a list of conditions that must all hold.
struct Step {
    std::vector<std::vector<Condition>> any;
};

struct Selector {
    std::optional<std::string> process;
    std::vector<Step> steps;
};

// What a step is matched against.
struct Facts {
    std::string role;  // control type name ("Button")
    std::string name;
    std::string id;
};

Result<Selector> parse_selector(std::string_view text);
bool matches(const Step& step, const Facts& element);

}  // namespace pelunox::computer_use_uia
