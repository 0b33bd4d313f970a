#pragma once
// HTTP header lists: ordered name/value pairs with case-insensitive lookup.
// Values that carry credentials are marked sensitive and are never shown in
// debug text (Authorization, x-api-key and the other well-known credential
// headers count as sensitive even when not marked).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::http {

struct Header {
    std::string name;
    std::string value;
    bool sensitive = false;
};

class Headers {
public:
    Headers() = default;

    // Appends a header; an existing header of the same name stays.
    void add(std::string name, std::string value, bool sensitive = false);
    // Replaces every header of this name by one (appended when absent).
    void set(std::string name, std::string value, bool sensitive = false);
    // Removes every header of this name.
    void remove(std::string_view name);
    // Makes room for this many headers in all.
    void reserve(size_t count) { items_.reserve(count); }

    // The first value of the header, names compared without regard to case.
    std::optional<std::string_view> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }

    const std::vector<Header>& items() const { return items_; }
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    // "name: value" lines joined by "\n", credential values replaced by
    // "[redacted]"; safe for logs.
    std::string to_debug_string() const;

private:
    std::vector<Header> items_;
};

// True for names compared without regard to case.
bool iequals(std::string_view a, std::string_view b);

// True when a header of this name carries a credential (Authorization,
// Proxy-Authorization, x-api-key, api-key, Cookie, Set-Cookie).
bool is_credential_header(std::string_view name);

}  // namespace pelunox::http
