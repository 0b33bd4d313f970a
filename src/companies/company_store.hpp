#pragma once
// Companies: the top-level scope of the office. The list lives in
// config/companies.json of the data directory and always holds the built-in
// company "default" once a store has been built.
//
// Every change takes the file's lock, re-reads the file, applies itself and
// writes, so changes made by another process are kept; a change that could
// not be written is returned as an error and leaves the store as it was.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/company_ids.hpp"

namespace pelunox::companies {

struct Company {
    std::string id;
    std::string name = std::string(models::default_company_name);
    std::string created_at;
    std::string updated_at;

    static Result<Company> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const Company&) const = default;
};

// config/companies.json inside the data directory.
std::filesystem::path companies_path(const std::filesystem::path& data_dir);

// Writes the map to config/companies.json (pretty form, temporary file and
// rename).
Result<void> save(const std::filesystem::path& data_dir, const std::map<std::string, Company>& map);

class CompanyStore {
public:
    // Loads config/companies.json; adds and writes the default company when it
    // is missing. Never fails: problems are reported on standard error.
    explicit CompanyStore(std::filesystem::path data_dir);

    // By exact id.
    std::optional<Company> get(std::string_view id) const;
    // All companies ordered by created_at (stable).
    std::vector<Company> list() const;

    Result<Company> create(std::string_view name);
    Result<Company> rename(std::string_view id, std::string_view name);
    // Deletes a company that owns no workspace any more; `workspace_count` is
    // counted by the caller.
    Result<void> remove(std::string_view id, size_t workspace_count);

    // The normalised id when it names a company, else "default".
    std::string resolve(std::string_view text) const;

    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    std::filesystem::path data_dir_;
    std::map<std::string, Company> map_;
};

// The company a request acts for: the explicit id when present and not
// blank, else the fallback, each resolved through the store.
std::string active_company(const CompanyStore& store, std::optional<std::string_view> explicit_id,
                           std::string_view fallback);

}  // namespace pelunox::companies
