#include "api/agents_routes.hpp"

#include <system_error>
#include <thread>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "api/extract.hpp"
#include "api/record.hpp"
#include "app/app_state.hpp"
#include "core/text/ascii.hpp"
#include "personas/catalogue.hpp"
#include "platform/process.hpp"
#include "stores/files.hpp"

namespace pelunox::api {

namespace {

namespace fs = std::filesystem;

// The body of a save. Every key present must be a string; "name" is required.
struct AgentSaveBody {
    std::string name;
    std::string title;
    std::string description;
    std::string mode;
    std::string body;
    static const RecordDesc<AgentSaveBody>& record();
};

}  // namespace

const RecordDesc<AgentSaveBody>& AgentSaveBody::record()
{
    using Self = AgentSaveBody;
    static const RecordDesc<AgentSaveBody> desc =
        describe<AgentSaveBody>("AgentSaveBody", required("name", &Self::name), defaulted("title", &Self::title),
                                defaulted("description", &Self::description), defaulted("mode", &Self::mode),
                                defaulted("body", &Self::body));
    return desc;
}

namespace {

constexpr std::string_view kInvalidName =
    "invalid persona name \xE2\x80\x94 use letters (any language), numbers, '-' or '_' (built-in names are reserved)";
constexpr std::string_view kInvalidMode = "mode must be build, plan or debug";

// The code points of UTF-8 text; a malformed sequence becomes U+FFFD.
std::vector<UChar32> code_points(std::string_view text)
{
    std::vector<UChar32> out;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

bool is_space(UChar32 c) { return u_isUWhiteSpace(c); }

bool is_zero_width(UChar32 c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF; }

bool letter_or_digit(UChar32 c)
{
    if (u_isUAlphabetic(c))
        return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Trimmed, with every "\n" replaced by one blank.
std::string one_line(std::string_view text)
{
    std::string out(ascii_trim(text));
    for (auto& c : out)
        if (c == '\n')
            c = ' ';
    return out;
}

Json catalogue(const ApiState& state)
{
    Json list = Json::array();
    for (const auto& a : personas::list(state.app->data_dir))
        list.push_back(a.to_json());
    return list;
}

Response refuse(unsigned status, std::string message)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = std::move(message);
    return json_response(status, out);
}

// A staff member (or the built-in Secretary) already answers to the name:
// a persona under it would shadow or be shadowed by the member.
bool names_staff(const ApiState& state, const std::string& slug)
{
    if (slug == "secretary")
        return true;
    std::error_code ec;
    return fs::is_directory(personas::staff_dir(state.app->data_dir) / fs::path(slug), ec);
}

// A decoded path segment that cannot name a file inside the folder.
bool unusable_file_name(std::string_view name)
{
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos)
        return true;
    if (name.find_first_not_of('.') == std::string_view::npos)
        return true;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

}  // namespace

std::string agent_slug_normalize(std::string_view name)
{
    std::string kept;
    kept.reserve(name.size());
    int32_t i = 0;
    const auto n = static_cast<int32_t>(name.size());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(name.data(), i, n, c);
        if (c >= 0 && is_zero_width(c))
            continue;
        kept.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    // Split at white-space runs (Unicode white space), join with "-".
    std::string out;
    std::string word;
    i = 0;
    const auto m = static_cast<int32_t>(kept.size());
    auto flush = [&] {
        if (word.empty())
            return;
        if (!out.empty())
            out += '-';
        out += word;
        word.clear();
    };
    while (i < m) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(kept.data(), i, m, c);
        if (c >= 0 && is_space(c))
            flush();
        else
            word.append(kept, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
    flush();
    return out;
}

bool agent_slug_valid(std::string_view slug)
{
    if (slug.empty())
        return false;
    if (slug == "build" || slug == "debug" || slug == "plan" || slug == "main" || slug == "auto")
        return false;
    auto cps = code_points(slug);
    if (cps.size() > 64)
        return false;
    bool any = false;
    for (UChar32 c : cps) {
        if (letter_or_digit(c))
            any = true;
        else if (c != '-' && c != '_')
            return false;
    }
    return any;
}

std::string compose_persona_file(std::string_view slug, std::string_view title, std::string_view description,
                                 std::string_view mode, std::string_view body)
{
    std::string out = "---\n";
    out += "name: ";
    out += slug;
    out += "\ntitle: ";
    out += one_line(title);
    out += "\ndescription: ";
    out += one_line(description);
    out += "\nmode: ";
    out += ascii_trim(mode);
    out += "\n---\n";
    if (auto b = ascii_trim(body); !b.empty()) {
        out += "\n";
        out += b;
        out += "\n";
    }
    return out;
}

Result<void> open_folder(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path target = fs::canonical(dir, ec);
    if (ec)
        target = dir;
    platform::SpawnOptions o;
    o.program = "xdg-open";
    o.args = {target.string()};
    o.stdout_mode = platform::Stdio::Null;
    o.stderr_mode = platform::Stdio::Null;
    auto child = platform::Process::spawn(o);
    if (!child)
        return fail("failed to launch xdg-open: " + child.error().to_string());
    // Nobody waits for the file manager; a thread reaps the launcher.
    std::thread([p = std::move(*child)]() mutable { (void)p.reap(); }).detach();
    return ok();
}

Response list_agents(const ApiState& state, Request&)
{
    Json out = Json::object();
    out["agents"] = catalogue(state);
    return json_response(200, out);
}

Response save_agent(const ApiState& state, Request& req)
{
    auto body = json_body<AgentSaveBody>(req);
    if (!body)
        return std::move(body.error());
    std::string slug = agent_slug_normalize(body->name);
    if (!agent_slug_valid(slug) || names_staff(state, slug))
        return refuse(400, std::string(kInvalidName));
    if (body->mode != "build" && body->mode != "plan" && body->mode != "debug")
        return refuse(400, std::string(kInvalidMode));

    fs::path dir = personas::personas_dir(state.app->data_dir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return refuse(500, "cannot create personas dir: " + ec.message());
    auto text = compose_persona_file(slug, body->title, body->description, body->mode, body->body);
    if (auto w = stores::atomic_write_text(dir / fs::path(slug + ".md"), text); !w)
        return refuse(500, "cannot write persona: " + w.error().to_string());

    Json out = Json::object();
    out["ok"] = true;
    out["name"] = slug;
    out["agents"] = catalogue(state);
    return json_response(200, out);
}

Response delete_agent(const ApiState& state, Request& req)
{
    const std::string& name = req.param("name");
    if (name == "build" || name == "debug" || name == "plan" || name == "main")
        return refuse(400, "built-in agents cannot be deleted");
    if (unusable_file_name(name))
        return refuse(404, "persona not found");
    fs::path file = personas::personas_dir(state.app->data_dir) / fs::path(name + ".md");
    std::error_code ec;
    bool removed = fs::remove(file, ec);
    if (ec)
        return refuse(500, "cannot delete persona: " + ec.message());
    if (!removed)
        return refuse(404, "persona not found");
    Json out = Json::object();
    out["ok"] = true;
    out["agents"] = catalogue(state);
    return json_response(200, out);
}

Response open_agents_folder(const ApiState& state, Request&)
{
    if (auto r = open_folder(personas::personas_dir(state.app->data_dir)); !r)
        return refuse(500, r.error().to_string());
    Json out = Json::object();
    out["ok"] = true;
    return json_response(200, out);
}

}  // namespace pelunox::api
