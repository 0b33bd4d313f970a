#pragma once
// The forms of company ids, as records on disk and requests name them. Pure
// text functions, kept inline; the stores (workspaces, providers) and the
// companies module both build on them.

#include <string>
#include <string_view>

#include "core/text/unicode.hpp"

namespace pelunox::models {

// The built-in company: every record or request that names no company, or one
// that does not exist, belongs to it.
inline constexpr std::string_view default_company_id = "default";
inline constexpr std::string_view default_company_name = "Default";

// The id without surrounding white space; "default" when nothing is left.
// Letter case is kept.
inline std::string normalize_company_id(std::string_view id)
{
    auto t = unicode_trim(id);
    return t.empty() ? std::string(default_company_id) : std::string(t);
}

// The normalised id keeping only A-Z a-z 0-9 _ -; "default" when nothing is
// left. The form used inside folder names and derived keys.
inline std::string sanitize_company_id(std::string_view id)
{
    std::string out;
    for (char c : normalize_company_id(id))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-')
            out += c;
    return out.empty() ? std::string(default_company_id) : out;
}

// The company of a workspace record: its company_id, or "default" when blank.
inline std::string workspace_company(std::string_view company_id)
{
    return unicode_trim(company_id).empty() ? std::string(default_company_id)
                                                : std::string(company_id);
}

// Id of a company's built-in Secretary (its workspace and its channel).
inline std::string builtin_secretary_id(std::string_view company_id)
{
    if (normalize_company_id(company_id) == default_company_id)
        return "builtin-secretary";
    return "builtin-secretary-" + sanitize_company_id(company_id);
}

}  // namespace pelunox::models
