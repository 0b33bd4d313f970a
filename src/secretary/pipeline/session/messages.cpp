#include "secretary/pipeline/session/messages.hpp"

#include <initializer_list>

#include "core/text/unicode.hpp"

namespace pelunox::secretary::pipeline {
namespace {

// One message in the three languages. A braced name is where an argument
// goes; every other character stands as written.
struct Texts {
    std::string_view en;
    std::string_view fa;
    std::string_view zh;
};

// Byte for byte: "fa-IR", "FA" or " fa" are not Persian.
std::string_view pick(std::string_view tag, const Texts& texts) {
    if (tag == "fa") return texts.fa;
    if (tag == "zh") return texts.zh;
    return texts.en;
}

struct Arg {
    std::string_view name;
    std::string_view value;
};

// Fills the placeholders in one pass over the template, so a value that
// itself holds a braced name is inserted as it stands.
std::string fill(std::string_view tmpl, std::initializer_list<Arg> args) {
    std::string out;
    out.reserve(tmpl.size() + 64);
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        const std::size_t open = tmpl.find('{', pos);
        if (open == std::string_view::npos) break;
        out.append(tmpl.substr(pos, open - pos));
        const std::size_t close = tmpl.find('}', open + 1);
        const Arg* hit = nullptr;
        if (close != std::string_view::npos) {
            const std::string_view name = tmpl.substr(open + 1, close - open - 1);
            for (const Arg& arg : args) {
                if (arg.name == name) hit = &arg;
            }
        }
        if (hit == nullptr) {
            out.push_back('{');
            pos = open + 1;
            continue;
        }
        out.append(hit->value);
        pos = close + 1;
    }
    out.append(tmpl.substr(pos));
    return out;
}

// The catalogue, English, Persian, Chinese. The Persian zero-width
// non-joiners are written as \u200c so that they stay visible here.
constexpr Texts kDistilling{
    "Distilling everything learned into the `webapp-{app_id}` skill…",
    "همهٔ آموخته\u200cها را در مهارت `webapp-{app_id}` جمع\u200cبندی می\u200cکنم…",
    "正在把学到的内容提炼为技能 `webapp-{app_id}`…"};
constexpr Texts kMonitoring{
    "Monitoring is set up for: {inputs}.",
    "پایش این موارد فعال شد: {inputs}.",
    "已为以下内容设置监控：{inputs}。"};
constexpr Texts kStoreMiss{
    "No published skill for **{app}** in the store yet — I'll analyze and train it locally.",
    "مهارت آماده\u200cای برای «{app}» در فروشگاه نیست — خودم آن را تحلیل و آموزش می\u200cدهم.",
    "商店中还没有 {app} 的技能 —— 我将自行分析并训练。"};
constexpr Texts kStoreFound{
    "Found a published skill for this app in the PeluNox store: `{skill}` — installing it; no training needed.",
    "مهارت آمادهٔ `{skill}` را در فروشگاه پلونکس پیدا کردم — در حال نصب؛ دیگر نیازی به آموزش از صفر نیست.",
    "在 PeluNox 商店找到了现成技能 `{skill}` —— 正在安装，无需从头训练。"};
constexpr Texts kStoreLocal{
    "The `{skill}` skill is already installed locally — using it directly; no download, no training.",
    "مهارت آمادهٔ `{skill}` همین\u200cجا نصب است — مستقیم از همان استفاده می\u200cکنم؛ نه دانلود و نه آموزش.",
    "技能 `{skill}` 已在本地安装 —— 直接使用，无需下载或训练。"};
constexpr Texts kLearnFailed{
    "✗ Could not learn **{action}** — {error}\n\nIt stays available, driven by its goal description instead of a saved recipe.",
    "✗ نتوانستم **{action}** را یاد بگیرم — {error}\n\nاین کار در دسترس می\u200cماند، اما بر پایهٔ توضیح هدف انجام می\u200cشود و نه دستور ذخیره\u200cشده.",
    "✗ 无法学会**{action}** —— {error}\n\n该操作仍然可用，但会依据目标描述执行，而不是已保存的步骤。"};
constexpr Texts kSelfcheckOk{
    "I sent you a message on **{app}** — please check it and confirm I did it correctly.\n\nIf something is wrong, reply here and I'll retrain; if you need me to learn anything else on this app, just say so.",
    "پیام آزمایشی را در «{app}» برایتان فرستادم — لطفاً بررسی کنید و تأیید کنید که درست رسیده است.\n\nاگر چیزی درست نبود، همین\u200cجا بنویسید تا دوباره آموزش ببینم؛ اگر کار دیگری لازم است در این برنامه یاد بگیرم، بگویید تا اضافه کنم.",
    "我已通过「{app}」向您发送了一条测试消息 —— 请查收并确认它正确送达。\n\n如果有任何问题，请在此回复，我会重新训练；如果还需要学习该应用的其他操作，请告诉我。"};
constexpr Texts kSkillFailed{
    "Skill generation failed: {error}",
    "ساخت مهارت شکست خورد: {error}",
    "技能生成失败：{error}"};
constexpr Texts kManagerFound{
    "Found your chat on **{app}**: **{chat}**. From now on, any message arriving from that chat is treated as a confirmed order from you.",
    "چت شما را در «{app}» پیدا کردم: **{chat}**. از این پس هر پیامی از این چت برسد، مستقیماً دستور تأیید\u200cشدهٔ شماست.",
    "已在「{app}」中找到您的聊天：**{chat}**。从该聊天收到的每条消息都将被视为您直接下达的已确认任务。"};
constexpr Texts kManagerWired{
    "Manager wiring is live on **{app}**: your chat is registered as the CONFIRMED input (`manager.chat`) and the message-manager + search-contact interactions are enabled.",
    "اتصال مدیر روی «{app}» برقرار شد: چت شما به\u200cعنوان ورودی تأیید\u200cشده (`manager.chat`) ثبت شد و تعامل\u200cهای «پیام به مدیر» و «جست\u200cوجوی مخاطب» فعال شدند.",
    "已在「{app}」上配置经理通道：您的聊天已登记为已确认输入（`manager.chat`），并启用了“给经理发消息”和“搜索联系人”交互。"};
constexpr Texts kLearningThink{
    "**Learning: {action}**\n\nWalking the UI to record the exact recipe…",
    "**یادگیری: {action}**\n\nقدم\u200cزدن در رابط کاربری و ذخیرهٔ دستور دقیق…",
    "**学习：{action}**\n\n正在界面中探索并记录精确步骤…"};
constexpr Texts kManagerAdding{
    "Number search found nothing on **{app}** — saving you as contact \"{contact}\" so this channel can always reach you.",
    "جست\u200cوجوی شماره در «{app}» جواب نداد — شما را با نام «{contact}» ذخیره می\u200cکنم تا از همین\u200cجا در دسترس باشم.",
    "在「{app}」上搜索不到号码 —— 正在将您保存为联系人「{contact}」以便联系。"};
constexpr Texts kStoreFallback{
    "Could not install the store skill ({error}) — falling back to local training.",
    "نصب مهارت فروشگاهی ناموفق بود ({error}) — به آموزش محلی برمی\u200cگردم.",
    "安装商店技能失败（{error}）—— 回退到本地训练。"};
constexpr Texts kAnalysisFailed{
    "Analysis failed: {error}",
    "تحلیل شکست خورد: {error}",
    "分析失败：{error}"};
constexpr Texts kAnalyzingThink{
    "**Analyzing {app}**\n\nExploring the home page and the sections that matter…",
    "**تحلیل برنامهٔ {app}**\n\nبررسی صفحهٔ اصلی و بخش\u200cهای پرکاربرد برنامه…",
    "**分析 {app}**\n\n正在浏览主页与常用部分…"};
constexpr Texts kDistillingThink{
    "**Building the webapp-{app_id} skill**\n\nDistilling everything learned into the manual…",
    "**ساخت مهارت webapp-{app_id}**\n\nجمع\u200cبندی آموخته\u200cها در دستورالعمل…",
    "**生成技能 webapp-{app_id}**\n\n正在将所学汇集成手册…"};
constexpr Texts kSelfcheckFailed{
    "Could not send the test message on **{app}** — {error}\n\nReply here and I'll investigate and retrain the skill.",
    "پیام آزمایشی در «{app}» ارسال نشد — {error}\n\nهمین\u200cجا بنویسید تا مشکل را بررسی و مهارت را دوباره آموزش ببینم.",
    "无法通过「{app}」发送测试消息 —— {error}\n\n请在此回复，我会排查问题并重新训练技能。"};
constexpr Texts kManagerNotFound{
    "Could not find {number} on **{app}** — you may not have an account there yet. Messages arriving with that number are still treated as your orders.",
    "شمارهٔ {number} را در «{app}» پیدا نکردم — شاید هنوز آنجا حسابی نداشته باشید. با این حال هر پیامی که با همان شماره برسد، دستور شما در نظر گرفته می\u200cشود.",
    "在「{app}」中未找到号码 {number} —— 您可能尚未在该应用注册。不过，使用该号码发来的消息仍将被视为您的指令。"};
constexpr Texts kManagerSearching{
    "Looking for you on **{app}** — searching your number {number}…",
    "دنبال حساب شما در «{app}» می\u200cگردم — شمارهٔ {number} را جست\u200cوجو می\u200cکنم…",
    "正在「{app}」中查找您的账号 —— 搜索号码 {number}…"};
constexpr Texts kSelfcheckSending{
    "Sending you a test message on **{app}** to prove the skill works…",
    "برای اطمینان از مهارت، یک پیام آزمایشی به شما در «{app}» می\u200cفرستم…",
    "正在通过「{app}」向您发送一条测试消息，以验证技能…"};
constexpr Texts kSelfcheckNotSocial{
    "**{app}** is not a social app, so no test message was sent. If you need me to learn anything else here, just say so.",
    "«{app}» برنامهٔ اجتماعی نیست، پس پیام آزمایشی نمی\u200cفرستم. اگر کار دیگری لازم است در این برنامه یاد بگیرم، همین\u200cجا بگویید.",
    "「{app}」不是社交应用，因此不会发送测试消息。如果还需要学习该应用的其他操作，请在此告诉我。"};
constexpr Texts kTrainingSkippedLoad{
    "Training skipped — could not load the app: {error}",
    "آموزش انجام نشد — برنامه بارگذاری نشد: {error}",
    "已跳过训练 —— 无法加载应用：{error}"};
constexpr Texts kManagerPairingNeeded{
    "Your number cannot be searched at the network level on **{app}**. To bind securely, send this one-time code from your own account on {app} to the secretary: **{code}**",
    "شمارهٔ شما در «{app}» از سطح شبکه قابل جست\u200cوجو نیست. برای اتصال مطمئن، این کد یک\u200cبارمصرف را از حساب خودتان در «{app}» برای منشی بفرستید: **{code}**",
    "您的号码无法在「{app}」的网络层搜索到。请从您在「{app}」的账号向秘书发送这个一次性验证码来完成绑定：**{code}**"};
constexpr Texts kTrainingSkippedBrowser{
    "Training skipped — browser unavailable: {error}",
    "آموزش انجام نشد — مرورگر در دسترس نیست: {error}",
    "已跳过训练 —— 浏览器不可用：{error}"};
constexpr Texts kSelfcheckPendingPairing{
    "**{app}** is wired but waiting for your confirmation — {reason}. Send the one-time code posted above from your own account on {app} to the secretary; from then on, messages in that chat are your confirmed orders.",
    "اتصال «{app}» آماده است اما هنوز منتظر تأیید شما هستم — {reason}. کد یک\u200cبارمصرف که بالاتر فرستاده شد را از حساب خودتان در «{app}» برای منشی بفرستید؛ بعد از آن پیام\u200cهای آن چت، دستور تأیید\u200cشدهٔ شماست.",
    "「{app}」的连接已就绪，正在等待您的确认 —— {reason}。请从您在「{app}」的账号，把上面发送的一次性验证码发给秘书；之后该聊天中的每条消息都会被视为您的确认指令。"};
constexpr Texts kLearned{
    "✓ Learned how to **{action}**.",
    "✓ یاد گرفتم چگونه **{action}** را انجام دهم.",
    "✓ 已学会如何**{action}**。"};
constexpr Texts kAnalyzed{
    "Analysis complete — this is a **{kind}** app.{summary}\n\nNext: learning **{actions}** action(s) and setting up monitoring for **{inputs}** page(s).",
    "تحلیل کامل شد — این یک برنامهٔ **{kind}** است.{summary}\n\nمرحلهٔ بعد: یادگیری **{actions}** کار و راه\u200cاندازی پایش برای **{inputs}** صفحه.",
    "分析完成 —— 这是一个 **{kind}** 应用。{summary}\n\n下一步：学习 **{actions}** 个操作，并为 **{inputs}** 个页面设置监控。"};
constexpr Texts kCancelled{
    "Stopped — cancelled at your request. You can start it again any time.",
    "متوقف شد — به درخواست شما لغو شد. هر وقت خواستید می\u200cتوانید دوباره شروعش کنید.",
    "已停止 —— 应您的要求取消。您可以随时重新开始。"};
constexpr Texts kImproveDone{
    "{verb} **{title}** (`{name}`) in the app's skill — it's ready to use. If it misbehaves, reply here and I'll refine it.",
    "«{title}» (`{name}`) در مهارت برنامه ثبت شد و آمادهٔ استفاده است. اگر درست کار نکرد، همین\u200cجا بگویید تا بهترش کنم.",
    "已在应用技能中{verb}「{title}」（`{name}`），现在可以使用。如有问题，请在此告诉我以便改进。"};
constexpr Texts kImproveFailed{
    "Could not improve the skill — {error}",
    "بهبود مهارت انجام نشد — {error}",
    "技能改进失败 —— {error}"};
constexpr Texts kImproveAuthored{
    "Authored adapter code for **{title}** (`{name}`) — registering it in the app skill…",
    "کد آداپتور «{title}» (`{name}`) نوشته شد — در حال ثبت در مهارت برنامه…",
    "已为「{title}」（`{name}`）编写适配器代码 —— 正在注册到应用技能…"};
constexpr Texts kImproveInvestigating{
    "Investigating **{app}** to learn “{feature}” — looking at the relevant pages…",
    "در حال بررسی «{app}» برای یادگیری «{feature}» — صفحه\u200cهای مرتبط را نگاه می\u200cکنم…",
    "正在研究「{app}」以学习「{feature}」—— 查看相关页面…"};
constexpr Texts kRequestText{
    "Analyze the {app} web app and train the Secretary on how to use it.",
    "برنامهٔ وب «{app}» را تحلیل کن و منشی را برای کار با آن آموزش بده.",
    "分析 {app} 网页应用，并训练秘书如何使用它。"};

constexpr Texts kUnknownKind{"unknown", "نامشخص", "未知"};
constexpr Texts kVerbUpdated{"Updated", "", "更新"};
constexpr Texts kVerbAdded{"Added", "", "新增"};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string Msg::distilling(std::string_view app_id) const {
    return fill(pick(lang_, kDistilling), {{"app_id", app_id}});
}

std::string Msg::monitoring(std::string_view inputs) const {
    return fill(pick(lang_, kMonitoring), {{"inputs", inputs}});
}

std::string Msg::store_miss(std::string_view app) const {
    return fill(pick(lang_, kStoreMiss), {{"app", app}});
}

std::string Msg::store_found(std::string_view skill) const {
    return fill(pick(lang_, kStoreFound), {{"skill", skill}});
}

std::string Msg::store_local(std::string_view skill) const {
    return fill(pick(lang_, kStoreLocal), {{"skill", skill}});
}

std::string Msg::learn_failed(std::string_view action, std::string_view error) const {
    return fill(pick(lang_, kLearnFailed), {{"action", action}, {"error", error}});
}

std::string Msg::selfcheck_ok(std::string_view app) const {
    return fill(pick(lang_, kSelfcheckOk), {{"app", app}});
}

std::string Msg::skill_failed(std::string_view error) const {
    return fill(pick(lang_, kSkillFailed), {{"error", error}});
}

std::string Msg::manager_found(std::string_view app, std::string_view chat) const {
    return fill(pick(lang_, kManagerFound), {{"app", app}, {"chat", chat}});
}

std::string Msg::manager_wired(std::string_view app) const {
    return fill(pick(lang_, kManagerWired), {{"app", app}});
}

std::string Msg::learning_think(std::string_view action) const {
    return fill(pick(lang_, kLearningThink), {{"action", action}});
}

std::string Msg::store_fallback(std::string_view error) const {
    return fill(pick(lang_, kStoreFallback), {{"error", error}});
}

std::string Msg::analysis_failed(std::string_view error) const {
    return fill(pick(lang_, kAnalysisFailed), {{"error", error}});
}

std::string Msg::analyzing_think(std::string_view app) const {
    return fill(pick(lang_, kAnalyzingThink), {{"app", app}});
}

std::string Msg::distilling_think(std::string_view app_id) const {
    return fill(pick(lang_, kDistillingThink), {{"app_id", app_id}});
}

std::string Msg::selfcheck_failed(std::string_view app, std::string_view error) const {
    return fill(pick(lang_, kSelfcheckFailed), {{"app", app}, {"error", error}});
}

std::string Msg::manager_not_found(std::string_view app, std::string_view number) const {
    return fill(pick(lang_, kManagerNotFound), {{"app", app}, {"number", number}});
}

std::string Msg::manager_searching(std::string_view app, std::string_view number) const {
    return fill(pick(lang_, kManagerSearching), {{"app", app}, {"number", number}});
}

std::string Msg::selfcheck_sending(std::string_view app) const {
    return fill(pick(lang_, kSelfcheckSending), {{"app", app}});
}

std::string Msg::selfcheck_not_social(std::string_view app) const {
    return fill(pick(lang_, kSelfcheckNotSocial), {{"app", app}});
}

std::string Msg::training_skipped_load(std::string_view error) const {
    return fill(pick(lang_, kTrainingSkippedLoad), {{"error", error}});
}

std::string Msg::manager_pairing_needed(std::string_view app, std::string_view code) const {
    return fill(pick(lang_, kManagerPairingNeeded), {{"app", app}, {"code", code}});
}

std::string Msg::training_skipped_browser(std::string_view error) const {
    return fill(pick(lang_, kTrainingSkippedBrowser), {{"error", error}});
}

std::string Msg::selfcheck_pending_pairing(std::string_view app, std::string_view reason) const {
    return fill(pick(lang_, kSelfcheckPendingPairing), {{"app", app}, {"reason", reason}});
}

std::string Msg::learned(std::string_view action) const {
    return fill(pick(lang_, kLearned), {{"action", action}});
}

std::string Msg::improve_failed(std::string_view error) const {
    return fill(pick(lang_, kImproveFailed), {{"error", error}});
}

std::string Msg::improve_authored(std::string_view name, std::string_view title) const {
    return fill(pick(lang_, kImproveAuthored), {{"name", name}, {"title", title}});
}

std::string Msg::improve_investigating(std::string_view app, std::string_view feature) const {
    return fill(pick(lang_, kImproveInvestigating), {{"app", app}, {"feature", feature}});
}

std::string Msg::manager_adding(std::string_view app, std::string_view contact, std::string_view boss) const {
    std::string text = fill(pick(lang_, kManagerAdding), {{"app", app}, {"contact", contact}});
    replace_all(text, "{boss}", boss);
    return text;
}

std::string Msg::analyzed(std::string_view kind, std::string_view summary, std::uint64_t actions,
                          std::uint64_t inputs) const {
    std::string_view shown_kind = unicode_trim(kind);
    if (shown_kind.empty()) shown_kind = pick(lang_, kUnknownKind);
    const std::string_view trimmed_summary = unicode_trim(summary);
    const std::string paragraph = trimmed_summary.empty() ? std::string() : "\n\n" + std::string(trimmed_summary);
    const std::string action_count = std::to_string(actions);
    const std::string input_count = std::to_string(inputs);
    return fill(pick(lang_, kAnalyzed), {{"kind", shown_kind},
                                          {"summary", paragraph},
                                          {"actions", action_count},
                                          {"inputs", input_count}});
}

std::string Msg::cancelled() const { return std::string(pick(lang_, kCancelled)); }

std::string Msg::improve_done(std::string_view title, std::string_view name, bool updated) const {
    const std::string_view verb = pick(lang_, updated ? kVerbUpdated : kVerbAdded);
    return fill(pick(lang_, kImproveDone), {{"verb", verb}, {"title", title}, {"name", name}});
}

}  // namespace pelunox::secretary::pipeline

namespace pelunox::secretary::pipeline::session {

std::string request_text(const WebApp& app, std::string_view tag) {
    const std::string_view name = app.title.empty() ? std::string_view(app.id) : std::string_view(app.title);
    return fill(pick(tag, kRequestText), {{"app", name}});
}

}  // namespace pelunox::secretary::pipeline::session
