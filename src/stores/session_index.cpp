/*
 * Turns session index entries into text and back. render_session_index writes a header line and
 * then one compact JSON object to a line, and that layout lets the text be read either whole, by
 * parse_session_index, or a line at a time, by parse_session_index_header and then
 * parse_session_index_line. Both ways share check_header, which refuses an index of another
 * version or other prices, and entry_from, which rebuilds one entry. The line reader checks no
 * header itself, so its caller has to read the header first.
 */
#include "stores/session_index.hpp"

#include <fmt/format.h>

#include "models/model_info.hpp"
#include "stores/session_json.hpp"

namespace pelunox::stores {

namespace {

// The four numbers carry no names, so their order must stay the one stamp_from reads by position.
Json stamp_json(const FileStamp& s)
{
    return Json::array(
        {Json(static_cast<uint64_t>(s.dev)), Json(static_cast<uint64_t>(s.ino)), Json(s.mtime_ns), Json(s.size)});
}

std::optional<FileStamp> stamp_from(const Json& j)
{
    if (!j.is_array() || j.size() != 4)
        return std::nullopt;
    // Fractions are refused, and so is a whole number too large for 64 bits, which
    // parse_session_json hands over as a floating-point value.
    for (const auto& v : j)
        if (!v.is_number_integer())
            return std::nullopt;
    FileStamp s;
    s.dev = static_cast<dev_t>(j[0].get<uint64_t>());
    s.ino = static_cast<ino_t>(j[1].get<uint64_t>());
    s.mtime_ns = j[2].get<int64_t>();
    s.size = j[3].get<int64_t>();
    return s;
}

// A bad id, stamp or session record rejects the whole entry, while a "queued" or "order" of the
// wrong shape is skipped and leaves the default. A "record_file", "journal" or "session" that is
// missing or null counts as absent.
std::optional<SessionIndexEntry> entry_from(const Json& j)
{
    if (!j.is_object())
        return std::nullopt;
    SessionIndexEntry e;
    auto id = j.find("id");
    if (id == j.end() || !id->is_string() || !is_session_id(id->get<std::string>()))
        return std::nullopt;
    e.id = id->get<std::string>();
    auto file = j.find("file");
    if (file == j.end())
        return std::nullopt;
    auto fs = stamp_from(*file);
    if (!fs)
        return std::nullopt;
    e.stamp.file = *fs;
    if (auto rec = j.find("record_file"); rec != j.end() && !rec->is_null()) {
        auto rs = stamp_from(*rec);
        if (!rs)
            return std::nullopt;
        e.stamp.record = *rs;
    }
    if (auto jr = j.find("journal"); jr != j.end() && !jr->is_null()) {
        auto js = stamp_from(*jr);
        if (!js)
            return std::nullopt;
        e.stamp.journal = *js;
    }
    if (auto s = j.find("session"); s != j.end() && !s->is_null()) {
        auto parsed = models::Session::from_json(*s);
        if (!parsed)
            return std::nullopt;
        e.session = std::move(*parsed);
    }
    // Has to come after "session" is read, since true stands for a copy of that record. Anything
    // but true or an object leaves file_session empty.
    if (auto f = j.find("file_session"); f != j.end()) {
        if (f->is_boolean() && f->get<bool>())
            e.file_session = e.session;  // the same record
        else if (f->is_object()) {
            auto parsed = models::Session::from_json(*f);
            if (!parsed)
                return std::nullopt;
            e.file_session = std::move(*parsed);
        }
    }
    if (auto q = j.find("queued"); q != j.end() && q->is_boolean())
        e.queued = q->get<bool>();
    if (auto o = j.find("order"); o != j.end() && o->is_array() && o->size() == 2 && (*o)[0].is_string() &&
                                  (*o)[1].is_number_unsigned())
        e.place = std::pair((*o)[0].get<std::string>(), (*o)[1].get<uint64_t>());
    return e;
}

}  // namespace

std::string render_session_index(const std::vector<SessionIndexEntry>& entries,
                                 const std::map<std::string, size_t>* listed)
{
    // The header is put together by hand so that the first line ends exactly in "sessions":[, the
    // ending parse_session_index_header looks for.
    std::string out = fmt::format("{{\"version\":{},\"prices\":{},", kSessionIndexVersion,
                                  models::catalogue_fingerprint());
    if (listed) {
        Json counts = Json::object();
        for (const auto& [ws, n] : *listed)
            counts[ws] = n;
        out += "\"listed\":" + to_compact_json(counts) + ",";
    }
    out += "\"sessions\":[";
    bool first = true;
    for (const auto& e : entries) {
        Json j = Json::object();
        j["id"] = e.id;
        j["file"] = stamp_json(e.stamp.file);
        j["record_file"] = e.stamp.record ? stamp_json(*e.stamp.record) : Json(nullptr);
        if (e.stamp.journal)
            j["journal"] = stamp_json(*e.stamp.journal);
        j["session"] = e.session ? e.session->to_json() : Json(nullptr);
        // A record equal to "session" is written as true rather than a second time.
        if (e.file_session) {
            if (e.session && *e.file_session == *e.session)
                j["file_session"] = true;
            else
                j["file_session"] = e.file_session->to_json();
        }
        if (e.queued)
            j["queued"] = true;
        if (e.place)
            j["order"] = Json::array({Json(e.place->first), Json(e.place->second)});
        // The comma goes before the line break: entries A and B give the header line, then A with
        // a comma, then B with ]} on the same line. parse_session_index_line strips exactly these
        // endings.
        if (!first)
            out += ',';
        first = false;
        out += '\n';
        out += to_compact_json(j);
    }
    out += "]}\n";
    return out;
}

namespace {

Result<void> check_header(const Json& doc)
{
    if (!doc.is_object())
        return fail("the session index is not an object");
    auto v = doc.find("version");
    if (v == doc.end() || !v->is_number_integer() || v->get<int64_t>() != kSessionIndexVersion)
        return fail("the session index is of another version");
    auto prices = doc.find("prices");
    if (prices == doc.end() || !prices->is_number_unsigned() ||
        prices->get<uint64_t>() != models::catalogue_fingerprint())
        return fail("the session index was priced by other prices");
    return ok();
}

}  // namespace

Result<std::map<std::string, size_t>> parse_session_index_header(std::string_view first_line)
{
    // The header line opens the list: closed here, it reads as a whole.
    if (!first_line.ends_with("\"sessions\":["))
        return fail("the session index has no header line");
    std::string text(first_line);
    text += "]}";
    Json doc = TRY(parse_session_json(text));
    TRY(check_header(doc));
    std::map<std::string, size_t> out;
    // No "listed" gives an empty map, and a count that is not an unsigned number is left out
    // without failing the others.
    if (auto listed = doc.find("listed"); listed != doc.end() && listed->is_object())
        for (auto it = listed->begin(); it != listed->end(); ++it)
            if (it.value().is_number_unsigned())
                out[it.key()] = it.value().get<uint64_t>();
    return out;
}

std::optional<SessionIndexEntry> parse_session_index_line(std::string_view line)
{
    // Only one ending is removed, because an entry may itself end in ]}. With "order":["x",3]},
    // just the comma goes; on the last line "order":["x",3]}]} loses the outer two characters and
    // still reads. A line break left on the line would hide either ending.
    if (line.ends_with(','))
        line.remove_suffix(1);
    else if (line.ends_with("]}"))
        line.remove_suffix(2);
    auto j = parse_session_json(line);
    if (!j)
        return std::nullopt;
    return entry_from(*j);
}

// The text is parsed as one document, so a syntax error anywhere fails the whole index; only an
// element that is valid JSON but no valid entry is dropped by itself. The rest keep their order.
Result<std::vector<SessionIndexEntry>> parse_session_index(std::string_view text)
{
    Json doc = TRY(parse_session_json(text));
    TRY(check_header(doc));
    auto list = doc.find("sessions");
    if (list == doc.end() || !list->is_array())
        return fail("the session index has no list of sessions");
    std::vector<SessionIndexEntry> out;
    out.reserve(list->size());
    for (const auto& j : *list)
        if (auto e = entry_from(j))
            out.push_back(std::move(*e));
    return out;
}

}  // namespace pelunox::stores
