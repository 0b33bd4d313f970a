#pragma once
// Named secrets (bot tokens, app credentials, keys the user enters), kept in
// config/secrets.json of the data directory with every value in protected
// form. Configuration values refer to a secret as "secret:<name>".
//
// The file is shared by every process that builds an application state: a
// change takes the file's lock, re-reads the file, applies itself and writes,
// so changes made by another process are kept. A value that cannot be
// unprotected here is kept byte for byte and written back unchanged; `get`
// gives nothing for it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::secrets {

// A store of named secrets.
class SecretsStore {
public:
    virtual ~SecretsStore() = default;
    // The value stored under the name, or nothing.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
    // Stores the value under the name (replacing an earlier one) and saves.
    virtual Result<void> set(std::string_view name, std::string value) = 0;
};

// One member of the secrets file as the store holds it.
struct StoredSecret {
    std::optional<std::string> value;  // nothing when the stored text cannot be unprotected
    std::string stored;                // protected text for the file; empty until protected
    std::string reason;                // why the value cannot be unprotected

    static Result<StoredSecret> from_json(const Json& v);
    Json to_json() const;
};

class FileSecrets final : public SecretsStore {
public:
    // Loads config/secrets.json of the data directory; never fails. A file
    // that cannot be read is set aside and the store starts empty.
    static FileSecrets load(const std::filesystem::path& data_dir);

    std::optional<std::string> get(std::string_view name) const override;
    Result<void> set(std::string_view name, std::string value) override;

    // Writes the whole map (under the file's lock, merged with what other
    // processes wrote meanwhile).
    Result<void> save();

    // All names, in the map's order.
    std::vector<std::string> keys() const;

    const std::filesystem::path& path() const { return path_; }

private:
    explicit FileSecrets(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
    std::map<std::string, StoredSecret> map_;
};

// config/secrets.json inside the data directory.
std::filesystem::path secrets_path(const std::filesystem::path& data_dir);

// {"keys": [names...]}; never holds a value.
Json snapshot(const FileSecrets& store);

// The text to use for a configuration value: "secret:<name>" gives the stored
// value (nothing when absent), the empty text gives nothing, any other text is
// returned unchanged.
std::optional<std::string> resolve_ref(const SecretsStore& store, std::string_view text);

// Whether a configuration key names a secret: it ends (in any case) in
// "password", "token", "secret", "api_key" or "apikey" ("bot_token",
// "smtp_password").
bool is_secret_name(std::string_view key);

// Whether a configuration value is a "secret:<name>" reference.
bool is_secret_ref(std::string_view text);

}  // namespace pelunox::secrets
