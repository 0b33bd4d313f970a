// Reading "adapter.json": the text is parsed with a callback that refuses a
// member given twice inside a record but lets the later entry win inside the
// three maps, then every record is read strictly into its struct.

#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "skills/web_adapter.hpp"

namespace pelunox::skills {

namespace {

// Members whose value is a map (names chosen by the manifest's author):
// a name given twice there keeps the later entry.
bool adapter_map_member(std::string_view key)
{
    return key == "interfaces" || key == "routes" || key == "request_headers";
}

Result<Json> parse_adapter_json(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        return fail("adapter.json begins with a byte-order mark");
    if (!utf8_well_formed(text))
        return fail("adapter.json is not UTF-8");
    if (text.find('\0') != std::string_view::npos)
        return fail("invalid JSON: NUL byte in the text");

    struct Open {
        bool map = false;
        std::set<std::string> names;
        std::string last_key;
    };
    std::vector<Open> open;
    std::string duplicate;
    bool found_duplicate = false;
    // Keys of the enclosing record seen by arrays: an object inside an array
    // is always a record.
    std::vector<bool> in_array;

    Json::parser_callback_t cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: {
            if (depth > 64)
                throw std::runtime_error("nested too deeply");
            bool map = false;
            if (!open.empty() && !open.back().map && (in_array.empty() || !in_array.back()))
                map = adapter_map_member(open.back().last_key);
            open.push_back(Open{map, {}, {}});
            in_array.push_back(false);
            break;
        }
        case Json::parse_event_t::array_start:
            if (depth > 64)
                throw std::runtime_error("nested too deeply");
            in_array.push_back(true);
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (event == Json::parse_event_t::object_end && !open.empty())
                open.pop_back();
            if (!in_array.empty())
                in_array.pop_back();
            break;
        case Json::parse_event_t::key: {
            const auto& name = parsed.get_ref<const std::string&>();
            Open& top = open.back();
            if (!top.names.insert(name).second && !top.map && !found_duplicate) {
                found_duplicate = true;
                duplicate = name;
            }
            top.last_key = name;
            break;
        }
        default:
            break;
        }
        return true;
    };

    Json out;
    try {
        out = Json::parse(text.begin(), text.end(), cb, true, false);
    } catch (const std::exception& e) {
        return fail(fmt::format("invalid JSON: {}", e.what()));
    }
    if (found_duplicate)
        return fail(fmt::format("duplicate member `{}`", duplicate));
    return out;
}

// ---- strict readers of the record members ----

Result<std::string> text_of(const FieldReader& r, std::string_view key)
{
    return r.get_or<std::string>(key, std::string());
}

Result<std::vector<std::string>> text_list_of(const FieldReader& r, std::string_view key)
{
    std::vector<std::string> out;
    if (!r.has(key))
        return out;
    const Json& v = r.value().at(std::string(key));
    if (!v.is_array())
        return fail(fmt::format("member `{}`: expected an array, found {}", key, json_type_name(v)));
    for (const auto& item : v) {
        if (!item.is_string())
            return fail(fmt::format("member `{}`: expected strings, found {}", key, json_type_name(item)));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::map<std::string, std::string>> text_map_of(const FieldReader& r, std::string_view key)
{
    std::map<std::string, std::string> out;
    if (!r.has(key))
        return out;
    const Json& v = r.value().at(std::string(key));
    if (!v.is_object())
        return fail(fmt::format("member `{}`: expected an object, found {}", key, json_type_name(v)));
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!it->is_string())
            return fail(fmt::format("member `{}`: entry `{}` is not a string", key, it.key()));
        out.insert_or_assign(it.key(), it->get<std::string>());
    }
    return out;
}

Result<std::optional<std::string>> optional_text_of(const FieldReader& r, std::string_view key)
{
    return r.get_opt<std::string>(key);
}

// A nested record: absent gives the defaults, null is refused.
template <typename T, typename Read>
Result<T> record_of(const FieldReader& r, std::string_view key, Read read)
{
    if (!r.has(key))
        return T{};
    const Json& v = r.value().at(std::string(key));
    if (!v.is_object())
        return fail(fmt::format("member `{}`: expected an object, found {}", key, json_type_name(v)));
    auto rec = read(v);
    if (!rec)
        return fail(std::move(rec.error()).with_context(fmt::format("member `{}`", key)));
    return std::move(*rec);
}

// An optional record: absent or null gives none.
template <typename T, typename Read>
Result<std::optional<T>> optional_record_of(const FieldReader& r, std::string_view key, Read read)
{
    if (!r.has(key) || r.value().at(std::string(key)).is_null())
        return std::optional<T>{};
    T rec = TRY(record_of<T>(r, key, read));
    return std::optional<T>(std::move(rec));
}

Result<AdapterRef> read_ref(const Json& v)
{
    FieldReader r(v);
    return AdapterRef{TRY(text_of(r, "adapter"))};
}

Result<PeerIdSpec> read_peer_id(const Json& v)
{
    FieldReader r(v);
    PeerIdSpec p;
    p.kind = TRY(text_of(r, "kind"));
    p.param = TRY(text_of(r, "param"));
    p.route = TRY(text_of(r, "route"));
    return p;
}

Result<OutgoingMarkers> read_markers(const Json& v)
{
    FieldReader r(v);
    OutgoingMarkers m;
    m.classes = TRY(text_list_of(r, "classes"));
    m.aria_labels = TRY(text_list_of(r, "aria_labels"));
    m.data_testids = TRY(text_list_of(r, "data_testids"));
    m.note = TRY(text_of(r, "note"));
    return m;
}

Result<AdapterPlatform> read_platform(const Json& v)
{
    FieldReader r(v);
    AdapterPlatform p;
    p.slug = TRY(text_of(r, "slug"));
    p.home = TRY(text_of(r, "home"));
    p.family = TRY(text_of(r, "family"));
    p.routes = TRY(text_map_of(r, "routes"));
    p.api_hosts = TRY(text_list_of(r, "api_hosts"));
    return p;
}

Result<AdapterIdentity> read_identity(const Json& v)
{
    FieldReader r(v);
    AdapterIdentity id;
    id.self = TRY(optional_record_of<AdapterRef>(r, "self", read_ref));
    id.session = TRY(optional_record_of<AdapterRef>(r, "session", read_ref));
    id.peer_id = TRY(optional_record_of<PeerIdSpec>(r, "peer_id", read_peer_id));
    id.outgoing_markers = TRY(record_of<OutgoingMarkers>(r, "outgoing_markers", read_markers));
    return id;
}

Result<MonitorSpec> read_monitor(const Json& v)
{
    FieldReader r(v);
    MonitorSpec m;
    m.adapter = TRY(text_of(r, "adapter"));
    m.route = TRY(text_of(r, "route"));
    m.needs_open_chat = TRY(r.get_or<bool>("needs_open_chat", false));
    m.uid = TRY(text_of(r, "uid"));
    return m;
}

Result<AdapterMonitors> read_monitors(const Json& v)
{
    FieldReader r(v);
    AdapterMonitors m;
    m.inbox = TRY(optional_record_of<MonitorSpec>(r, "inbox", read_monitor));
    m.history = TRY(optional_record_of<MonitorSpec>(r, "history", read_monitor));
    return m;
}

Result<AdapterArg> read_arg(const Json& v)
{
    if (!v.is_object())
        return fail(fmt::format("expected an object, found {}", json_type_name(v)));
    FieldReader r(v);
    AdapterArg a;
    a.name = TRY(text_of(r, "name"));
    a.description = TRY(text_of(r, "description"));
    a.required = TRY(r.get_or<bool>("required", false));
    return a;
}

Result<ApiTemplate> read_api(const Json& v)
{
    FieldReader r(v);
    ApiTemplate a;
    a.method = TRY(text_of(r, "method"));
    a.url_template = TRY(text_of(r, "url_template"));
    a.request_headers = TRY(text_map_of(r, "request_headers"));
    a.body_template = TRY(text_of(r, "body_template"));
    a.expected_status = TRY(r.get_or<uint16_t>("expected_status", 0));
    a.response_shape = TRY(text_list_of(r, "response_shape"));
    a.arg_placeholders = TRY(text_list_of(r, "arg_placeholders"));
    return a;
}

Result<AdapterInterface> read_interface(const Json& v)
{
    FieldReader r(v);
    AdapterInterface i;
    i.title = TRY(text_of(r, "title"));
    if (r.has("args")) {
        const Json& args = v.at("args");
        if (!args.is_array())
            return fail(fmt::format("member `args`: expected an array, found {}", json_type_name(args)));
        for (const auto& a : args)
            i.args.push_back(TRY(read_arg(a)));
    }
    i.api = TRY(optional_record_of<ApiTemplate>(r, "api", read_api));
    i.server = TRY(optional_text_of(r, "server"));
    i.adapter = TRY(optional_text_of(r, "adapter"));
    i.verify = TRY(text_of(r, "verify"));
    return i;
}

Result<AdapterLogin> read_login(const Json& v)
{
    FieldReader r(v);
    AdapterLogin l;
    l.kind = TRY(text_of(r, "kind"));
    l.start = TRY(optional_text_of(r, "start"));
    l.submit = TRY(optional_text_of(r, "submit"));
    return l;
}

Result<AdapterNetwork> read_network(const Json& v)
{
    FieldReader r(v);
    AdapterNetwork n;
    n.transport = TRY(text_of(r, "transport"));
    n.connect = TRY(optional_text_of(r, "connect"));
    n.login = TRY(optional_record_of<AdapterLogin>(r, "login", read_login));
    return n;
}

}  // namespace

Json OutgoingMarkers::to_json() const
{
    Json out = Json::object();
    out["classes"] = classes;
    out["aria_labels"] = aria_labels;
    out["data_testids"] = data_testids;
    out["note"] = note;
    return out;
}

Result<WebAdapter> WebAdapter::parse(std::string_view text)
{
    Json doc = TRY(parse_adapter_json(text));
    if (!doc.is_object())
        return fail(fmt::format("expected an object, found {}", json_type_name(doc)));
    FieldReader r(doc);
    WebAdapter a;
    a.format = TRY(r.get_or<uint32_t>("format", 0));
    a.platform = TRY(record_of<AdapterPlatform>(r, "platform", read_platform));
    a.identity = TRY(record_of<AdapterIdentity>(r, "identity", read_identity));
    a.monitors = TRY(record_of<AdapterMonitors>(r, "monitors", read_monitors));
    a.observer = TRY(optional_record_of<AdapterRef>(r, "observer", read_ref));
    if (r.has("interfaces")) {
        const Json& map = doc.at("interfaces");
        if (!map.is_object())
            return fail(fmt::format("member `interfaces`: expected an object, found {}", json_type_name(map)));
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!it->is_object())
                return fail(fmt::format("interface `{}`: expected an object, found {}", it.key(),
                                        json_type_name(*it)));
            auto rec = read_interface(*it);
            if (!rec)
                return fail(std::move(rec.error()).with_context(fmt::format("interface `{}`", it.key())));
            a.interfaces.insert_or_assign(it.key(), std::move(*rec));
        }
    }
    a.network = TRY(optional_record_of<AdapterNetwork>(r, "network", read_network));
    return a;
}

std::optional<WebAdapter> WebAdapter::load(const std::filesystem::path& skill_dir)
{
    std::error_code ec;
    std::filesystem::path file = skill_dir / "adapter.json";
    if (!std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    auto parsed = parse(text);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

}  // namespace pelunox::skills
