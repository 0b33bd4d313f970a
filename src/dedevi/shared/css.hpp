#pragma once
// A small style sheet for HTML content: flat rules by tag and class that
// set bold, italic, strike-through and hidden, cascaded by specificity.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox::dedevi {

struct StyleProps {
    std::optional<bool> bold, italic, strike, code, hidden;

    bool empty() const { return !bold && !italic && !strike && !code && !hidden; }
    // Every field `other` sets replaces this one's.
    void overlay(const StyleProps& other);
    bool operator==(const StyleProps&) const = default;
};

struct CssRule {
    std::optional<std::string> tag;
    std::optional<std::string> klass;
    uint32_t specificity = 0;
    StyleProps props;
};

class Stylesheet {
public:
    void add(std::string_view css);
    // The rules of `other`, after this sheet's own.
    void add(const Stylesheet& other);
    std::vector<std::pair<uint32_t, StyleProps>> matching_rules(std::string_view name,
                                                                const std::vector<std::string_view>& classes) const;
    const std::vector<CssRule>& rules() const { return rules_; }

private:
    std::vector<CssRule> rules_;
};

namespace html {
// (normal, important) declarations of a declaration block.
std::pair<StyleProps, StyleProps> parse_declarations(std::string_view text);
}  // namespace html

}  // namespace pelunox::dedevi
