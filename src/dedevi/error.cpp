/*
 * Builds conversion errors through one factory per kind and turns them into text in two forms. A
 * factory starts from a default ConvertError and sets the kind and just the fields that kind uses.
 * display and debug switch on the kind and read those same fields, so a new kind needs a factory
 * and a case in both.
 */
#include "dedevi/error.hpp"

#include <fmt/format.h>

#include "core/text/quote.hpp"

namespace pelunox::dedevi {

ConvertError ConvertError::unsupported(std::string message)
{
    ConvertError e;
    e.kind_ = Kind::Unsupported;
    e.text_ = std::move(message);
    return e;
}

ConvertError ConvertError::malformed(std::string_view detail)
{
    ConvertError e;
    e.kind_ = Kind::Malformed;
    e.text_ = std::string(detail);
    return e;
}

ConvertError ConvertError::malformed_part(std::string_view part, std::string_view detail)
{
    // The kind stays Malformed; a set part_ is what makes display and debug name the part.
    ConvertError e = malformed(detail);
    e.part_ = std::string(part);
    return e;
}

ConvertError ConvertError::encrypted()
{
    ConvertError e;
    e.kind_ = Kind::Encrypted;
    return e;
}

ConvertError ConvertError::resource_limit(std::string_view limit, std::string detail)
{
    ConvertError e;
    e.kind_ = Kind::ResourceLimit;
    e.limit_ = std::string(limit);
    e.text_ = std::move(detail);
    return e;
}

ConvertError ConvertError::missing_part(std::string part)
{
    ConvertError e;
    e.kind_ = Kind::MissingPart;
    e.part_ = std::move(part);
    return e;
}

// Keeps the code itself, not its text: equality compares codes, and the message is looked up when
// the error is printed.
ConvertError ConvertError::io(std::error_code error)
{
    ConvertError e;
    e.kind_ = Kind::Io;
    e.io_ = error;
    return e;
}

std::string ConvertError::display() const
{
    switch (kind_) {
    case Kind::Unsupported:
        return "unsupported input: " + text_;
    case Kind::Malformed:
        if (part_)
            return fmt::format("malformed document ({}): {}", *part_, text_);
        return "malformed document: " + text_;
    case Kind::Encrypted:
        return "document is encrypted";
    case Kind::ResourceLimit:
        return fmt::format("resource limit exceeded ({}): {}", limit_, text_);
    case Kind::MissingPart:
        return "missing required part: " + part_.value_or("");
    case Kind::Io:
        return "io error: " + io_.message();
    }
    // Reached only if kind_ holds no listed value; without a default case, compilers can warn
    // about a kind left out above.
    return {};
}

std::string ConvertError::debug() const
{
    auto q = [](std::string_view s) { return quoted_literal(s); };
    switch (kind_) {
    case Kind::Unsupported:
        return fmt::format("Unsupported({})", q(text_));
    case Kind::Malformed:
        // Doubled braces are fmt's escape for a single one: without a part this gives Malformed {
        // part: None, detail: ... }.
        return fmt::format("Malformed {{ part: {}, detail: {} }}",
                           part_ ? fmt::format("Some({})", q(*part_)) : std::string("None"), q(text_));
    case Kind::Encrypted:
        return "Encrypted";
    case Kind::ResourceLimit:
        return fmt::format("ResourceLimit {{ limit: {}, detail: {} }}", q(limit_), q(text_));
    case Kind::MissingPart:
        return fmt::format("MissingPart {{ part: {} }}", q(part_.value_or("")));
    case Kind::Io:
        return fmt::format("Io({})", q(io_.message()));
    }
    return {};
}

}  // namespace pelunox::dedevi
