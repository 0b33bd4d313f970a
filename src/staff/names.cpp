#include "staff/names.hpp"

#include <array>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/text/utf8.hpp"

namespace pelunox::staff {

namespace {

bool zero_width(char32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF; }

bool white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool alphanumeric(char32_t c)
{
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC))
        return true;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string display_title(const Staff& staff) { return staff.title.empty() ? staff.name : staff.title; }

}  // namespace

std::string staff_slug_normalize(std::string_view text)
{
    std::string out;
    bool pending_gap = false;
    for (size_t at = 0; at < text.size();) {
        Utf8Char ch = utf8_decode(text, at);
        std::string_view raw = text.substr(at, ch.size);
        at += ch.size;
        if (zero_width(ch.code))
            continue;
        if (white_space(ch.code)) {
            pending_gap = !out.empty();
            continue;
        }
        if (pending_gap)
            out += '-';
        pending_gap = false;
        out += raw;
    }
    return out;
}

bool valid_name(std::string_view text)
{
    if (text.empty() || utf8_char_count(text) > 64)
        return false;
    static constexpr std::array<std::string_view, 4> reserved = {"build", "plan", "debug", "main"};
    for (auto r : reserved)
        if (text == r)
            return false;
    bool any_alnum = false;
    for (size_t at = 0; at < text.size();) {
        Utf8Char ch = utf8_decode(text, at);
        at += ch.size;
        if (alphanumeric(ch.code))
            any_alnum = true;
        else if (ch.code != '-' && ch.code != '_')
            return false;
    }
    return any_alnum;
}

std::string default_persona(const Staff& staff)
{
    std::string t = display_title(staff);
    return fmt::format("---\nname: {0}\ntitle: {1}\ndescription: Staff member\nmode: build\n---\n\n# {1}\n\n"
                       "You are {1} ({0}), a staff member of the company. Work in your workspace, use the provided "
                       "tools to explore, act, and verify, and report honestly in Markdown.",
                       staff.name, t);
}

std::string default_brief_text(const Staff& staff)
{
    std::string workspaces;
    for (const auto& w : staff.workspaces()) {
        if (!workspaces.empty())
            workspaces += ", ";
        workspaces += w;
    }
    if (staff.assignments.empty())
        workspaces = "(unset)";
    return fmt::format("# Standing orders for {}\n\n- You work in the workspace(s): {}.\n"
                       "- You only take actions that are part of your assignments.\n"
                       "- Report back honestly; never invent data.",
                       staff.name, workspaces);
}

}  // namespace pelunox::staff
