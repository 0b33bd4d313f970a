/*
 * Builds an argument description of type "string" from a name, a description and a required flag.
 */
#include "connectors/interfaces.hpp"

namespace pelunox::connectors {

InterfaceArg InterfaceArg::from_spec(std::string name, std::string description, bool required)
{
    InterfaceArg a;
    // Copied before the next line moves the name away.
    a.title = name;
    a.name = std::move(name);
    a.type = "string";
    a.description = std::move(description);
    a.required = required;
    return a;
}

}  // namespace pelunox::connectors
