#include "secretary/pipeline/summaries.hpp"

#include <fmt/format.h>

namespace pelunox::secretary::pipeline {

namespace {

// The Persian texts keep their zero-width non-joiners as \u200c.
constexpr LangTexts kUnknownKind{"unknown", "نامشخص", "未知"};
constexpr LangTexts kNoActions{"- (none)\n", "- (هیچ\u200cکدام)\n", "- （无）\n"};
constexpr LangTexts kNoInputs{"- (none identified)\n", "- (شناسایی نشد)\n", "- （未识别）\n"};
constexpr LangTexts kPipelineSummary{
    "Finished learning **{title}** — a **{kind}** app.\n\n**What I can do there now:**\n{actions}\n"
    "**What I watch for you (incoming messages/events):**\n{inputs}\nThe skill is published as "
    "`webapp-{app_id}`. If anything I learned is wrong, or you need another skill on this app, reply here.",
    "آموزش «{title}» تمام شد — این یک برنامهٔ **{kind}** است.\n\n**کارهایی که حالا در آن می\u200cتوانم انجام دهم:**\n"
    "{actions}\n**چیزهایی که برایتان پایش می\u200cکنم (پیام\u200cها/رویدادهای دریافتی):**\n{inputs}\nمهارت با نام "
    "`webapp-{app_id}` منتشر شد. اگر کاری که یاد گرفته\u200cام درست نیست یا مهارت دیگری لازم دارید، همین\u200cجا بنویسید.",
    "**{title}**（{kind} 应用）训练完成。\n\n**我现在可以在那里执行的操作：**\n{actions}\n"
    "**我为您监控的内容（收到的消息/事件）：**\n{inputs}\n技能已发布为 `webapp-{app_id}`。"
    "如果学到的内容有误，或您还需要其他技能，请在此回复。"};

void append_line(std::string& out, std::string_view name, std::string_view description, std::string_view title)
{
    out += "- `";
    out += name;
    out += "` — ";
    out += description.empty() ? title : description;
    out += '\n';
}

}  // namespace

std::string_view in_language(std::string_view lang, const LangTexts& texts)
{
    if (lang == "fa")
        return texts.fa;
    if (lang == "zh")
        return texts.zh;
    return texts.en;
}

CapabilityLists capability_lists(const WebApp& app)
{
    CapabilityLists lists;
    for (const auto& action : app.actions)
        append_line(lists.actions, action.name, action.description, action.title);
    for (const auto& input : app.inputs)
        append_line(lists.inputs, input.id, input.description, input.title);
    return lists;
}

std::string kind_label(const WebApp& app, std::string_view lang)
{
    return app.kind.empty() ? std::string(in_language(lang, kUnknownKind)) : app.kind;
}

std::string pipeline_summary(const WebApp& app, std::string_view lang)
{
    auto lists = capability_lists(app);
    if (lists.actions.empty())
        lists.actions = in_language(lang, kNoActions);
    if (lists.inputs.empty())
        lists.inputs = in_language(lang, kNoInputs);
    return fmt::format(fmt::runtime(in_language(lang, kPipelineSummary)), fmt::arg("title", app.title),
                       fmt::arg("kind", kind_label(app, lang)), fmt::arg("actions", lists.actions),
                       fmt::arg("inputs", lists.inputs), fmt::arg("app_id", app.id));
}

}  // namespace pelunox::secretary::pipeline
