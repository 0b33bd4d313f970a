/*
 * Keeps the e-mail accounts file and the secrets store in step for four request handlers. Each
 * handler takes g_file_mu and loads the whole file, and the three that change it finish in
 * commit(), which writes it back whole. A request body passes check_body() and then apply(), which
 * edits the account and gathers the secrets to store or revoke in a SecretChanges for commit() to
 * carry out. Accounts are answered through masked(), which replaces secret members by {"set":
 * bool}. The file mutex is taken before the store's lock, and new code must keep that order to
 * avoid a deadlock.
 */
#include "api/email_accounts_routes.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/extract.hpp"
#include "api/helpers.hpp"
#include "app/app_state.hpp"
#include "core/log.hpp"
#include "secrets/secrets_store.hpp"
#include "stores/files.hpp"

namespace pelunox::api::email_accounts_routes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "email_accounts.json";
constexpr std::string_view kSecretRef = "secret:";
constexpr size_t kMaxIdBytes = 64;
constexpr size_t kMaxKeyBytes = 64;

// One change of the file at a time: each reads it, changes it and writes it
// whole.
std::mutex g_file_mu;

fs::path accounts_path(const app::AppState& app) { return app.data_dir / "data" / std::string(kFileName); }

Response refused(unsigned status, std::string message)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = std::move(message);
    return json_response(status, out);
}

bool is_secret_key(std::string_view key) { return secrets::is_secret_name(key); }

bool valid_id(std::string_view id)
{
    // Refusing a leading dot also rules out "." and "..". The length is counted in bytes, which
    // equals characters here because the set below is plain ASCII.
    if (id.empty() || id.size() > kMaxIdBytes || id.front() == '.')
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

constexpr const char* kBadId = "invalid account id — use letters, numbers, '.', '-' or '_' (at most 64)";

// The secrets-store name of one secret member of an account.
std::string secret_name(std::string_view id, std::string_view key)
{
    // For id "work" and key "password" this gives "email-work-password", and the file then holds
    // "secret:email-work-password". Changing the pattern would cut existing files off from their
    // stored values, and own_secret() would no longer recognise them.
    return "email-" + std::string(id) + "-" + std::string(key);
}

// Gives nothing both when the member is absent and when it is not a text, so callers cannot tell
// the two apart.
std::optional<std::string> text_of(const Json& account, std::string_view key)
{
    auto it = account.find(key);
    if (it == account.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The file as read: the document and where its account list is.
struct AccountsFile {
    Json doc;
    // True when the document itself is the array of accounts. load() sets it, and commit() writes
    // doc as a whole, so the file keeps the form it was read in.
    bool array_form = false;
    // The reference points into doc, so it must not outlive this object. In the object form it
    // relies on load() having made sure that "accounts" is an array; otherwise the lookup could
    // create a null member.
    Json& list() { return array_form ? doc : doc["accounts"]; }
};

// A failure here stops the handler before anything is written, so a file that cannot be read or
// has the wrong shape is not overwritten.
Result<AccountsFile> load(const fs::path& path)
{
    auto text = stores::read_text_file(path);
    if (!text)
        return fail(std::string(kFileName) + " cannot be read: " + text.error().message());
    AccountsFile file;
    // No text at all, as opposed to an empty text, starts a new document in the object form. An
    // empty text goes on to the parser.
    if (!*text) {
        file.doc = Json::object();
        file.doc["accounts"] = Json::array();
        return file;
    }
    auto doc = parse_json(**text);
    if (!doc)
        return fail(std::string(kFileName) + " is not valid JSON: " + doc.error().message());
    file.doc = std::move(*doc);
    if (file.doc.is_array()) {
        file.array_form = true;
        return file;
    }
    if (!file.doc.is_object())
        return fail(std::string(kFileName) + " must hold an array of accounts or an object with \"accounts\"");
    // An object without "accounts" is given an empty list, while one whose "accounts" has another
    // type is refused rather than replaced.
    auto it = file.doc.find("accounts");
    if (it == file.doc.end())
        file.doc["accounts"] = Json::array();
    else if (!it->is_array())
        return fail(std::string(kFileName) + ": \"accounts\" must be an array");
    return file;
}

// The account of that id in the list, or the list's end.
Json::iterator find_account(Json& list, std::string_view id)
{
    // Entries that are not objects are passed over, and an account whose id is missing or not a
    // text matches nothing. With a repeated id the first one wins.
    return std::find_if(list.begin(), list.end(),
                        [&](const Json& a) { return a.is_object() && text_of(a, "id") == std::string(id); });
}

// Whether a secret member holds a value: a reference to a secret that is
// set, or any other value that is not empty.
bool secret_is_set(const Json& value, const secrets::FileSecrets& store)
{
    if (value.is_null())
        return false;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // The part after the prefix is looked up in the store, so "secret:email-work-password"
        // asks for "email-work-password". A revoked secret is held as an empty text and therefore
        // counts as not set.
        if (text.starts_with(kSecretRef)) {
            auto held = store.get(std::string_view(text).substr(kSecretRef.size()));
            return held && !held->empty();
        }
        return !text.empty();
    }
    // Numbers, booleans, arrays and objects under a secret name count as set, even when they are
    // empty or false.
    return true;
}

// The account as answered: every secret member (at any depth) as {"set"}.
Json masked(const Json& value, const secrets::FileSecrets& store)
{
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value)
            out.push_back(masked(v, store));
        return out;
    }
    if (!value.is_object())
        return value;
    Json out = Json::object();
    for (const auto& [key, v] : value.items()) {
        // The name decides before the value is looked at, so an object or array under a secret
        // name is hidden whole and not walked into.
        if (is_secret_key(key))
            out[key] = Json{{"set", secret_is_set(v, store)}};
        else
            out[key] = masked(v, store);
    }
    return out;
}

// The checks every body passes: an object of plain members.
std::optional<std::string> check_body(const Json& body)
{
    if (!body.is_object())
        return "the body must be a JSON object";
    for (const auto& [key, v] : body.items()) {
        if (key.empty() || key.size() > kMaxKeyBytes)
            return "member names must be 1 to 64 bytes";
        if (key == "id") {
            if (!v.is_string())
                return "id must be a text";
            continue;
        }
        // An object is let through for secret members because clients may send back the {"set":
        // ...} they were given; apply() leaves such a member alone. Arrays, numbers and booleans
        // are refused, which lets apply() read whatever remains as a text.
        if (is_secret_key(key)) {
            if (!v.is_null() && !v.is_string() && !v.is_object())
                return key + " must be a text";
            continue;
        }
        // Nested objects and arrays are refused here, so those found in an account come from the
        // file itself.
        if (!v.is_null() && !v.is_string() && !v.is_number() && !v.is_boolean())
            return key + " must be a text, a number or a boolean";
    }
    // Null is accepted at this point because what it means depends on the handler: adding refuses
    // it for want of an address, editing refuses it as a removal. Otherwise any text containing
    // '@' will do.
    if (auto it = body.find("address"); it != body.end() && !it->is_null()) {
        if (!it->is_string() || it->get<std::string>().find('@') == std::string::npos)
            return "address must be an e-mail address";
    }
    return std::nullopt;
}

// The secrets a change stores before the file is written, and the ones it
// revokes after.
struct SecretChanges {
    // Pairs of store name and value, set in this order, so the later one would win for a repeated
    // name.
    std::vector<std::pair<std::string, std::string>> store;
    std::set<std::string> revoke;
};

// Our own store name when the member refers to one (other references are
// the user's and are never revoked here).
std::optional<std::string> own_secret(const Json& account, std::string_view id, std::string_view key)
{
    // The text must match the full reference. For account "work", "secret:email-work-password"
    // under "password" is our own, while "secret:shared" is not and outlives the account.
    auto text = text_of(account, key);
    std::string own = secret_name(id, key);
    if (text && *text == std::string(kSecretRef) + own)
        return own;
    return std::nullopt;
}

// Applies the body's members to the account.
void apply(Json& account, const std::string& id, const Json& body, SecretChanges& changes)
{
    // Expects a body that passed check_body(). Members of the account that the body does not name
    // are left untouched. The id is skipped because the handlers settle it themselves.
    for (const auto& [key, v] : body.items()) {
        if (key == "id")
            continue;
        if (is_secret_key(key)) {
            if (v.is_object())
                continue;  // {"set": ...} as answered: keep the value
            // Null and "" both drop the member, but the stored value is revoked only if the member
            // pointed to our own name. On a new account there is nothing to erase and this does
            // nothing.
            if (v.is_null() || v.get<std::string>().empty()) {
                if (auto own = own_secret(account, id, key))
                    changes.revoke.insert(*own);
                account.erase(key);
                continue;
            }
            std::string name = secret_name(id, key);
            changes.store.emplace_back(name, v.get<std::string>());
            // commit() revokes last, so a name left in both lists would have its new value blanked
            // again.
            changes.revoke.erase(name);
            account[key] = std::string(kSecretRef) + name;
            continue;
        }
        if (v.is_null())
            account.erase(key);
        else
            account[key] = v;
    }
}

// Moves secret values that a hand-written file holds in the clear into the
// store, so that the file written next holds none.
void move_clear_secrets(Json& list, SecretChanges& changes)
{
    // Every account in the list is covered, not just the one being changed, so any change to the
    // file also moves clear secrets of the others.
    for (auto& account : list) {
        if (!account.is_object())
            continue;
        auto id = text_of(account, "id");
        // The store name is built from the id, so an account without a valid one is left as it is.
        if (!id || !valid_id(*id))
            continue;
        for (auto member = account.begin(); member != account.end(); ++member) {
            const std::string& key = member.key();
            Json& v = member.value();
            if (!is_secret_key(key) || !v.is_string())
                continue;
            const std::string& text = v.get_ref<const std::string&>();
            // References are skipped, which makes a second run over the same list change nothing.
            if (text.empty() || text.starts_with(kSecretRef))
                continue;
            std::string name = secret_name(*id, key);
            // The text is copied into the list before v is overwritten on the next line, because
            // text is a reference into v.
            changes.store.emplace_back(name, text);
            v = std::string(kSecretRef) + name;
        }
    }
}

// Stores the new secrets, writes the file, then revokes what is no longer
// used; an error answer, or nothing.
std::optional<Response> commit(const ApiState& state, const fs::path& path, AccountsFile& file,
                               SecretChanges& changes)
{
    // This comes first so that the secrets it finds are stored together with those of the request.
    move_clear_secrets(file.list(), changes);
    {
        // Secrets are stored before the file is written, so the file does not come to refer to a
        // name whose value failed to be saved. The enclosing block lets go of the store's lock
        // before the disk write.
        auto store = state.app->secrets().lock();
        for (auto& [name, value] : changes.store) {
            if (auto saved = store->set(name, std::move(value)); !saved)
                return refused(500, "could not save the secret: " + saved.error().message());
        }
    }
    if (auto written = stores::save_json_file(path, file.doc); !written)
        return refused(500, std::string(kFileName) + " was not saved: " + written.error().message());
    // Revoking waits for the written file: had the write failed, the file on disk would still
    // refer to these names.
    auto store = state.app->secrets().lock();
    for (const auto& name : changes.revoke) {
        // A failed revoke is only logged, since the change is already on disk and the file no
        // longer refers to the name.
        if (auto revoked = store->set(name, ""); !revoked)
            log::linef("email", "could not revoke secret `{}`: {}", name, revoked.error().to_string());
    }
    return std::nullopt;
}

Response account_answer(const ApiState& state, const Json& account)
{
    Json out = Json::object();
    out["ok"] = true;
    // Takes the store's lock itself, so it must be called after commit() has returned and released
    // it.
    out["account"] = masked(account, *state.app->secrets().lock());
    return json_response(200, out);
}

}  // namespace

Response list_email_accounts(const ApiState& state, Request&)
{
    std::lock_guard lock(g_file_mu);
    auto file = load(accounts_path(*state.app));
    if (!file)
        return refused(500, file.error().message());
    Json list = Json::array();
    {
        auto store = state.app->secrets().lock();
        // Entries that are not objects are left out of the answer but stay in the file.
        for (const auto& account : file->list())
            if (account.is_object())
                list.push_back(masked(account, *store));
    }
    Json out = Json::object();
    out["accounts"] = std::move(list);
    return json_response(200, out);
}

Response add_email_account(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    if (auto problem = check_body(*body))
        return refused(400, *problem);
    auto address = text_of(*body, "address");
    if (!address)
        return refused(400, "address must be an e-mail address");
    std::string id = text_of(*body, "id").value_or("");
    // An absent id and an empty one are treated alike. The id made from the address is put in
    // lower case and cut to 64 bytes, then passes the same valid_id() check as one that was given.
    if (id.empty()) {
        id = sanitize_id(*address);
        std::transform(id.begin(), id.end(), id.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (id.size() > kMaxIdBytes)
            id.resize(kMaxIdBytes);
    }
    if (!valid_id(id))
        return refused(400, kBadId);

    std::lock_guard lock(g_file_mu);
    const fs::path path = accounts_path(*state.app);
    auto file = load(path);
    if (!file)
        return refused(500, file.error().message());
    Json& list = file->list();
    // The check and the insertion happen under one hold of g_file_mu, so two requests for the same
    // id cannot both succeed.
    if (find_account(list, id) != list.end())
        return refused(409, "an e-mail account with id '" + id + "' already exists");
    Json account = Json::object();
    // Set here because apply() skips the id.
    account["id"] = id;
    SecretChanges changes;
    apply(account, id, *body, changes);
    list.push_back(account);
    if (auto failed = commit(state, path, *file, changes))
        return std::move(*failed);
    return account_answer(state, account);
}

Response edit_email_account(const ApiState& state, Request& req)
{
    const std::string& id = req.param("id");
    if (!valid_id(id))
        return refused(400, kBadId);
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    if (auto problem = check_body(*body))
        return refused(400, *problem);
    // Sending the same id back is fine. A different one is refused, because the store names of the
    // account's secrets contain the id.
    if (auto given = text_of(*body, "id"); given && *given != id)
        return refused(400, "the id of an account cannot be changed");
    // apply() would take the null as a removal and leave the account without an address.
    if (auto it = body->find("address"); it != body->end() && it->is_null())
        return refused(400, "address must be an e-mail address");

    std::lock_guard lock(g_file_mu);
    const fs::path path = accounts_path(*state.app);
    auto file = load(path);
    if (!file)
        return refused(500, file.error().message());
    Json& list = file->list();
    auto it = find_account(list, id);
    if (it == list.end())
        return refused(404, "e-mail account not found");
    SecretChanges changes;
    apply(*it, id, *body, changes);
    Json account = *it;
    if (auto failed = commit(state, path, *file, changes))
        return std::move(*failed);
    return account_answer(state, account);
}

Response remove_email_account(const ApiState& state, Request& req)
{
    const std::string& id = req.param("id");
    if (!valid_id(id))
        return refused(400, kBadId);

    std::lock_guard lock(g_file_mu);
    const fs::path path = accounts_path(*state.app);
    auto file = load(path);
    if (!file)
        return refused(500, file.error().message());
    Json& list = file->list();
    auto it = find_account(list, id);
    if (it == list.end())
        return refused(404, "e-mail account not found");
    SecretChanges changes;
    // The names are gathered before the erase, which invalidates the iterator. References that are
    // not our own are dropped with the account, and their secrets stay.
    for (const auto& [key, v] : it->items())
        if (is_secret_key(key))
            if (auto own = own_secret(*it, id, key))
                changes.revoke.insert(*own);
    list.erase(it);
    if (auto failed = commit(state, path, *file, changes))
        return std::move(*failed);
    Json out = Json::object();
    out["ok"] = true;
    return json_response(200, out);
}

}  // namespace pelunox::api::email_accounts_routes
