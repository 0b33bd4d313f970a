#include "secretary/drive/send_file.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/text/unicode.hpp"
#include "secretary/pool/browser_pool.hpp"

namespace pelunox::secretary::drive {

namespace {

constexpr size_t kSendFileBudget = 32;

// The open conversation is the first visible element that apps commonly use
// for a message thread; its newest messages are its last few entries (a lone
// wrapper element is looked through). The chat list and older messages do
// not count, so an earlier send of the same file cannot pass for this one.
constexpr const char* kNewestMessagesCheck = R"JS((function(v){
const sel=['[role="log"]','[aria-label*="conversation" i]','[aria-label*="message list" i]','[data-conversation]',
 '#thread','.thread','#messages','.messages','main [role="list"]'];
let box=null;
for(const s of sel){for(const el of document.querySelectorAll(s)){if(el.getClientRects().length){box=el;break;}}if(box)break;}
if(!box)return JSON.stringify({found:false,reason:'no open conversation'});
while(box.children.length===1)box=box.children[0];
const rows=Array.from(box.children).slice(-3);
return JSON.stringify({found:rows.some((r)=>(r.textContent||'').indexOf(v)>=0)});
})()JS";

}  // namespace

std::string send_file_goal(const std::string& to, const std::string& path, const std::string& caption)
{
    const std::string caption_step =
        unicode_blank(caption) ? std::string() : fmt::format("Once the file is attached, type this caption into the composer: {} ", caption);
    const std::string name_hint = fmt::format(" ({})", std::filesystem::path(path).filename().string());
    return fmt::format(
        "Find the chat of \"{}\" — search ONLY for this exact recipient, never a different name. Use the FULL name "
        "exactly as given (never truncate it to a family name alone; a family-name-only query is ambiguous). Search "
        "the full name or number and READ every result row. If 2+ rows match, prefer an EXACT full-name match; if "
        "still ambiguous, report all candidates and ask which to use before opening. Once the correct chat is open, "
        "attach and SEND this file: {}. Use kind \"upload\" with target = the file input's index and value = \"{}\"; "
        "when the snapshot only shows an attach/paperclip button, click it first and use the file input revealed by "
        "the next snapshot. {}After the file appears as attached, press Enter or click the send button. The task is "
        "complete ONLY after the sent file{} is visible in the CORRECT chat.",
        to, path, path, caption_step, name_hint);
}

CompletionCheck file_sent_check(std::shared_ptr<CdpBackend> browser, std::string file_name)
{
    return [browser = std::move(browser), file_name = std::move(file_name)]() -> asio::awaitable<std::optional<std::string>> {
        auto seen = co_await browser->eval_raw(std::string(kNewestMessagesCheck) + Json(file_name).dump() + ")");
        if (seen && seen->is_string() && seen->get_ref<const std::string&>().find("\"found\":true") != std::string::npos)
            co_return std::nullopt;
        co_return std::string("the file name is not yet visible in the chat — complete the upload and press Enter / "
                              "click send, then report done again.");
    };
}

asio::awaitable<Result<std::string>> drive_send_file(SecretaryHandle state, std::string company_id, std::string app_id,
                                                     WebAppProfile profile, std::string to, std::string path,
                                                     std::string caption)
{
    auto browser = co_await pool::acquire_browser(state, company_id, app_id, profile);
    if (!browser)
        co_return tl::unexpected(browser.error());
    auto opened = co_await pool::navigate_retry(*browser, profile.url);
    if (!opened)
        co_return tl::unexpected(opened.error());
    std::string goal = send_file_goal(to, path, caption);
    auto check = file_sent_check(*browser, std::filesystem::path(path).filename().string());
    co_return co_await drive_goal(std::move(goal), state, *browser, std::move(company_id), std::move(app_id),
                                  std::move(profile), kSendFileBudget, std::move(check));
}

}  // namespace pelunox::secretary::drive
