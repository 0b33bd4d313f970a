#pragma once
// Interface descriptions: one named operation of a channel (`InterfaceDef`)
// with the arguments it takes (`InterfaceArg`). Both read and write JSON by
// the strict record rules of core/json/record.hpp: keys in field order,
// unknown keys skipped, a key given twice refused, `name` required, the
// positional array form accepted.

#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace pelunox::connectors {

struct InterfaceArg {
    std::string name;
    std::string title;
    std::string type;  // free-form word; empty when not given
    std::string description;
    bool required = false;

    // An argument built from a trained action or an adapter's argument list:
    // the title repeats the name and the type is "string".
    static InterfaceArg from_spec(std::string name, std::string description, bool required);

    static const json::RecordDesc<InterfaceArg>& record();
    bool operator==(const InterfaceArg&) const = default;
};

struct InterfaceDef {
    std::string name;
    std::string title;
    std::string description;
    std::vector<InterfaceArg> args;

    static const json::RecordDesc<InterfaceDef>& record();
    bool operator==(const InterfaceDef&) const = default;
};

}  // namespace pelunox::connectors
