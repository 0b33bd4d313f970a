#include "stores/session_index.hpp"

#include <fmt/format.h>

#include "models/model_info.hpp"
#include "stores/session_json.hpp"

namespace pelunox::stores {

namespace {

Json stamp_json(const FileStamp& s)
{
    return Json::array(
        {Json(static_cast<uint64_t>(s.dev)), Json(static_cast<uint64_t>(s.ino)), Json(s.mtime_ns), Json(s.size)});
}

std::optional<FileStamp> stamp_from(const Json& j)
{
    if (!j.is_array() || j.size() != 4)
        return std::nullopt;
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
    return e;
}

}  // namespace

std::string render_session_index(const std::vector<SessionIndexEntry>& entries)
{
    std::string out = fmt::format("{{\"version\":{},\"prices\":{},\"sessions\":[", kSessionIndexVersion,
                                  models::catalogue_fingerprint());
    bool first = true;
    for (const auto& e : entries) {
        Json j = Json::object();
        j["id"] = e.id;
        j["file"] = stamp_json(e.stamp.file);
        j["record_file"] = e.stamp.record ? stamp_json(*e.stamp.record) : Json(nullptr);
        if (e.stamp.journal)
            j["journal"] = stamp_json(*e.stamp.journal);
        j["session"] = e.session ? e.session->to_json() : Json(nullptr);
        if (e.file_session) {
            if (e.session && *e.file_session == *e.session)
                j["file_session"] = true;
            else
                j["file_session"] = e.file_session->to_json();
        }
        if (e.queued)
            j["queued"] = true;
        if (!first)
            out += ',';
        first = false;
        out += '\n';
        out += to_compact_json(j);
    }
    out += "]}\n";
    return out;
}

Result<std::vector<SessionIndexEntry>> parse_session_index(std::string_view text)
{
    Json doc = TRY(parse_session_json(text));
    if (!doc.is_object())
        return fail("the session index is not an object");
    auto v = doc.find("version");
    if (v == doc.end() || !v->is_number_integer() || v->get<int64_t>() != kSessionIndexVersion)
        return fail("the session index is of another version");
    auto prices = doc.find("prices");
    if (prices == doc.end() || !prices->is_number_unsigned() ||
        prices->get<uint64_t>() != models::catalogue_fingerprint())
        return fail("the session index was priced by other prices");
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
