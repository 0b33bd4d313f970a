#include "secretary/pipeline/improve/plan.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/pipeline/answers.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "skills/skill_manager.hpp"
#include "skills/web_adapter.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

#include "core/json/record_define.hpp"

namespace pelunox::secretary::improve {

RECORD(ImproveArg, json::required(F(name)), json::defaulted(F(description)), json::defaulted(F(required)))
RECORD(ImproveInput, json::defaulted(F(id)), json::defaulted(F(title)), json::defaulted(F(description)))
RECORD(ImprovePlan, json::required(F(name)), json::defaulted(F(title)), json::defaulted(F(args)),
       json::defaulted(F(verify)), json::defaulted(F(adapter_js)), json::defaulted(F(skill_md)),
       json::optional_field(F(input)))

#undef RECORD
#undef F

namespace {

constexpr std::string_view kAdapterJson = "adapter.json";
constexpr std::string_view kSkillMd = "SKILL.md";

std::string script_path(std::string_view name) { return fmt::format("adapters/actions/{}.js", name); }

// The interface the plan stands for; `api` and `server` of the interface it
// replaces stay, every other old member goes.
Json interface_for(const ImprovePlan& plan, const Json* old)
{
    Json args = Json::array();
    for (const ImproveArg& arg : plan.args) {
        Json a = Json::object();
        a["name"] = arg.name;
        a["description"] = arg.description;
        a["required"] = arg.required;
        args.push_back(std::move(a));
    }
    Json out = Json::object();
    out["title"] = plan.title;
    out["args"] = std::move(args);
    out["adapter"] = script_path(plan.name);
    out["verify"] = plan.verify;
    if (old && old->is_object())
        for (const char* kept : {"api", "server"})
            if (auto it = old->find(kept); it != old->end())
                out[kept] = *it;
    return out;
}

std::string manual_template(const std::string& skill_name, const WebApp& app)
{
    const std::string& title = app.title.empty() ? app.id : app.title;
    return fmt::format("---\nname: {}\ndescription: How to operate the {} web app ({}) through the secretary "
                       "channel.\nenv: none\n---\n\n# {} (web app)\n",
                       skill_name, title, app.url, title);
}

std::string section_for(const ImprovePlan& plan)
{
    std::string_view own = unicode_trim(plan.skill_md);
    if (!own.empty())
        return std::string(own);
    if (plan.input)
        return fmt::format("### {}\n\nMonitored input `{}` — {}\n\n{}", plan.name, plan.input->id, plan.input->title,
                           plan.input->description);
    return fmt::format("### {}\n\n{}\n\nVerify: {}", plan.name, plan.title, plan.verify);
}

}  // namespace

// The section headed "### NAME" as a whole line is replaced up to the next
// third-level heading; a manual without one gets the section appended.
std::string splice_skill_section(std::string_view manual, std::string_view name, std::string_view section)
{
    const std::string heading = fmt::format("### {}", name);
    std::size_t at = 0;
    std::size_t found = std::string_view::npos;
    while ((at = manual.find(heading, at)) != std::string_view::npos) {
        const bool line_start = at == 0 || manual[at - 1] == '\n';
        const std::size_t end = at + heading.size();
        if (line_start && (end == manual.size() || manual[end] == '\n')) {
            found = at;
            break;
        }
        at = end;
    }
    std::string out;
    if (found == std::string_view::npos) {
        out = std::string(manual);
        out += "\n";
        out += section;
        out += "\n";
        return out;
    }
    const std::size_t next = manual.find("\n### ", found + heading.size());
    out = std::string(manual.substr(0, found));
    out += section;
    out += "\n";
    if (next != std::string_view::npos)
        out += manual.substr(next);
    return out;
}

Result<ImprovePlan> parse_improve_plan(std::string_view answer)
{
    ImprovePlan plan = TRY(pipeline::read_model_answer<ImprovePlan>(answer));
    return validate_plan(std::move(plan));
}

Result<ImprovePlan> validate_plan(ImprovePlan plan)
{
    plan.name = std::string(unicode_trim(plan.name));
    if (plan.name.empty())
        return fail("adapter plan has no interface name");
    if (!is_safe_action_name(plan.name))
        return fail(fmt::format("interface name '{}' must be snake_case", plan.name));
    if (plan.input) {
        ImproveInput& input = *plan.input;
        input.id = std::string(unicode_trim(input.id));
        if (input.id.empty())
            input.id = plan.name;
        if (unicode_blank(input.title))
            input.title = plan.title;
    } else if (unicode_blank(plan.adapter_js)) {
        return fail("adapter plan has no adapter_js body");
    }
    return plan;
}

namespace {

// Appends the plan's input to the app's record unless one of that id is
// there; the app's channel then offers it.
void register_input(const SecretaryHandle& state, const WebApp& app, const ImproveInput& input)
{
    SecretaryManager& manager = *secretary::manager_of(state);
    if (!manager.webapp_for(app.company_id, app.id))
        return;
    bool added = false;
    auto written = manager.update_webapp(app.company_id, app.id, [&](WebApp& stored) {
        for (const WebAppInput& have : stored.inputs)
            if (have.id == input.id)
                return;
        stored.inputs.push_back(WebAppInput{input.id, input.title, input.description, "adapter"});
        stored.updated_at = stores::now_iso();
        added = true;
    });
    if (!written) {
        log::linef("secretary", "could not add the input {} to {}: {}", input.id, app.id, written.error().to_string());
        return;
    }
    if (added && state.connectors)
        channels_api::refresh_channel_capabilities(*state.connectors, *written);
}

// Why the folder's adapter does not stand, or none.
std::optional<std::string> adapter_problem(const fs::path& folder, const std::string& skill_name)
{
    auto adapter = skills::WebAdapter::load(folder);
    if (!adapter)
        return std::string("adapter.json failed to parse after the update");
    if (auto valid = adapter->validate(folder, skill_name); !valid)
        return valid.error().to_string();
    return std::nullopt;
}

}  // namespace

Result<std::string> write_improved_skill(const SecretaryHandle& state, const WebApp& app, const ImprovePlan& plan,
                                         SkillFolderEdits& edits)
{
    const std::string skill_name = skill_name_for(app.id);
    const fs::path folder = skill_dir(state, app.company_id, app.id);
    if (edits.folder().lexically_normal() != folder.lexically_normal())
        return fail("the edit record belongs to another skill folder");

    std::error_code ec;
    fs::create_directories(folder / "adapters" / "actions", ec);
    if (ec)
        return fail("cannot create skill dir: " + ec.message());
    const auto checkpoint = checkpoint_skill_dir(folder, "checkpoint: before improving " + skill_name);
    const std::size_t mark = edits.mark();
    // Puts the folder back as it was before this call: first exactly what
    // this call wrote, then the checkpoint (which also takes away any file
    // added since).
    auto undo = [&](std::string problem) -> Result<std::string> {
        edits.rollback_to(mark);
        restore_skill_dir(folder, checkpoint);
        return fail(std::move(problem));
    };

    const bool with_script = !unicode_blank(plan.adapter_js);
    if (with_script) {
        Json doc = TRY(load_adapter_document(folder, app));
        if (!doc.is_object())
            return fail("adapter.json is not a JSON object");
        if (!doc.contains("interfaces"))
            doc["interfaces"] = Json::object();
        Json& interfaces = doc["interfaces"];
        if (!interfaces.is_object())
            return fail("adapter.json: interfaces is not an object");
        auto old = interfaces.find(plan.name);
        Json entry = interface_for(plan, old != interfaces.end() ? &*old : nullptr);
        interfaces[plan.name] = std::move(entry);  // an existing name keeps its place
        if (auto written = edits.write(kAdapterJson, to_pretty_json(doc)); !written)
            return undo(written.error().to_string());
        if (auto written = edits.write(script_path(plan.name), unicode_trim(plan.adapter_js)); !written)
            return undo(written.error().to_string());
    }

    auto manual = stores::read_text_file(folder / kSkillMd);
    const std::string current = manual && *manual ? **manual : manual_template(skill_name, app);
    if (auto written = edits.write(kSkillMd, splice_skill_section(current, plan.name, section_for(plan))); !written)
        return undo(written.error().to_string());

    if (with_script)
        if (auto problem = adapter_problem(folder, skill_name))
            return undo(std::move(*problem));

    // Only now that the adapter stands does the app's record learn the input.
    if (plan.input)
        register_input(state, app, *plan.input);

    (void)checkpoint_skill_dir(folder, fmt::format("improve {}: update {}", skill_name, plan.name));
    auto skills = state.skills_for_company(app.company_id);
    skills.reload();
    skills.mark_installed(skill_name);
    return skill_name;
}

}  // namespace pelunox::secretary::improve
