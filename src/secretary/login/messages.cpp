#include "secretary/login/messages.hpp"

#include <array>

#include <fmt/format.h>

#include "unicode/case.hpp"

namespace pelunox::secretary::login {

namespace {

enum Text {
    kRequest,
    kOpening,
    kBrowserTimeout,
    kCannotStart,
    kPageOpened,
    kPageMaybeSignedIn,
    kPageQrFirst,
    kPageSwitchedClicked,
    kPageNoSwitch,
    kPagePhoneFilled,
    kPageNoPhone,
    kPageCredentialsFilled,
    kPageNoCredentials,
    kSigningIn,
    kReadingPage,
    kDoing,
    kFinalizing,
    kEnterCode,
    kWhatIsCode,
    kWaitingForCode,
    kSuccess,
    kFailed,
    kLoginWindowTimeout,
    kCancelled,
    kActClick,
    kActType,
    kActPress,
    kActScroll,
    kActOpen,
    kTextCount,
};

struct Texts {
    const char8_t* en;
    const char8_t* fa;
    const char8_t* zh;
};

// In the order a sign-in meets them. The Persian texts keep their
// zero-width non-joiners (U+200C) inside words.
constexpr std::array<Texts, kTextCount> kTexts{{
    {u8"Log in to {}.",
     u8"وارد «{}» شو.",
     u8"登录 {}。"},
    {u8"Opening {} in the background browser…",
     u8"در حال باز کردن «{}» در مرورگر پس‌زمینه…",
     u8"正在后台浏览器中打开{}……"},
    {u8"opening the {} browser timed out (75s)",
     u8"باز شدن مرورگر «{}» طول کشید (مهلت ۷۵ ثانیه)",
     u8"打开{}浏览器超时（75秒）"},
    {u8"cannot start the {} browser: {}",
     u8"مرورگر «{}» شروع نشد: {}",
     u8"无法启动{}浏览器：{}"},
    {u8"the entry page was opened",
     u8"صفحهٔ ورودی باز شد",
     u8"已打开入口页面"},
    {u8"the page shows app content and no login form — the session may already be signed in (the driver will verify before acting)",
     u8"صفحه محتوای برنامه را نشان می‌دهد و فرم ورودی نیست — شاید نشست قبلی هنوز وارد است (راننده پیش از هر کاری بررسی می‌کند)",
     u8"页面显示应用内容，没有登录表单 —— 可能之前的会话仍处于登录状态（驱动会在操作前验证）。"},
    {u8"the page opens on a QR-code login",
     u8"صفحه با ورود کد QR باز می‌شود",
     u8"页面以二维码登录方式打开"},
    {u8"switched to {} login (clicked \"{}\")",
     u8"به ورود با {} تغییر کرد («{}» کلیک شد)",
     u8"已切换到{}登录（点击了“{}”）"},
    {u8"no {}-login switch was recognized — the driver must look for one (a link/button like «ورود با شماره موبایل» / 'Log in with phone number')",
     u8"گزینهٔ ورود با {} شناخته نشد — راننده باید دنبال آن بگردد",
     u8"未找到{}登录入口 —— 驱动需要自行查找"},
    {u8"the phone field was found and the Secretary's number is filled in (not submitted yet)",
     u8"فیلد تلفن پیدا شد و شمارهٔ منشی وارد شد (هنوز ثبت نشده است)",
     u8"已找到电话号码输入框并填入秘书的号码（尚未提交）"},
    {u8"no phone field is visible yet — the driver must reach the phone-number step first",
     u8"هنوز فیلد تلفنی دیده نمی‌شود — راننده اول باید به مرحلهٔ شماره‌تلفن برسد",
     u8"尚未看到电话号码输入框 —— 驱动需先进入手机号登录步骤"},
    {u8"the username/password fields were found and filled (not submitted yet)",
     u8"فیلدهای نام‌کاربری/گذرواژه پیدا و پر شدند (هنوز ثبت نشده‌اند)",
     u8"已找到用户名/密码框并填写（尚未提交）"},
    {u8"no username/password form is visible yet — the driver must reach the sign-in form first",
     u8"هنوز فرم ورود دیده نمی‌شود — راننده اول باید به فرم ورود برسد",
     u8"尚未看到登录表单 —— 驱动需先进入登录表单"},
    {u8"Signing in — {}. If a verification code is needed, you'll be asked for it here.",
     u8"در حال ورود — {}. اگر کد تأیید لازم باشد، همین‌جا از شما پرسیده می‌شود.",
     u8"正在登录 —— {}。如果需要验证码，会在这里向您索取。"},
    {u8"Reading the page…",
     u8"در حال خواندن صفحه…",
     u8"正在读取页面……"},
    {u8"Doing: {}…",
     u8"در حال انجام: {}…",
     u8"正在执行：{}……"},
    {u8"Finalizing the login…",
     u8"در حال نهایی‌سازی ورود…",
     u8"正在完成登录……"},
    {u8"Enter the verification code {} sent to your phone.",
     u8"کد تأییدی که «{}» به گوشی شما فرستاده است را وارد کنید.",
     u8"请输入{}发送到您手机上的验证码。"},
    {u8"What is the verification code?",
     u8"کد تأیید چیست؟",
     u8"验证码是什么？"},
    {u8"Waiting for your verification code…",
     u8"منتظر کد تأیید شما…",
     u8"正在等待您的验证码……"},
    {u8"✅ Logged in successfully. The Secretary is now connected and the analysis started in the background.",
     u8"✅ ورود با موفقیت انجام شد. منشی اکنون متصل است و تحلیل در پس‌زمینه آغاز شد.",
     u8"✅ 登录成功。秘书已连接，分析已在后台开始。"},
    {u8"❌ Login failed: {}",
     u8"❌ ورود ناموفق بود: {}",
     u8"❌ 登录失败：{}"},
    {u8"opening the {} login window timed out (75s). The manager may have no graphical display, or a previous browser is stuck — try Start over, then log in again.",
     u8"باز شدن پنجرهٔ ورود «{}» طول کشید (مهلت ۷۵ ثانیه). شاید نمایشگر گرافیکی در دسترس نیست یا مرورگر قبلی گیر کرده است — «شروع دوباره» را بزنید و دوباره وارد شوید.",
     u8"打开{}登录窗口超时（75秒）。可能没有图形界面，或之前的浏览器卡住了——请重新开始并登录。"},
    {u8"the login was cancelled.",
     u8"ورود لغو شد.",
     u8"登录已取消。"},
    {u8"pressing something on the page",
     u8"زدن گزینه‌ای در صفحه",
     u8"点击页面上的内容"},
    {u8"typing into a field",
     u8"نوشتن در یک خانه",
     u8"在输入框中输入"},
    {u8"pressing the {} key",
     u8"زدن کلید {}",
     u8"按下{}键"},
    {u8"scrolling {}",
     u8"پیمایش {}",
     u8"滚动{}"},
    {u8"opening {}",
     u8"باز کردن {}",
     u8"打开{}"},
}};

std::string_view view(const char8_t* text)
{
    return {reinterpret_cast<const char*>(text)};
}

}  // namespace

LoginMsg LoginMsg::make(std::string_view tag)
{
    const size_t cut = tag.find_first_of("_-");
    const std::string head = unicode::lower_case(tag.substr(0, cut));
    if (head == "fa" || head == "per" || head == "fas" || head == "prs")
        return LoginMsg("fa");
    if (head == "zh" || head == "chi" || head == "zho")
        return LoginMsg("zh");
    return LoginMsg("en");
}

std::string LoginMsg::mode_name(std::string_view word) const
{
    if (code_ == "fa")
        return std::string(view(word == "password" ? u8"گذرواژه" : u8"شماره‌تلفن"));
    if (code_ == "zh")
        return std::string(view(word == "password" ? u8"密码" : u8"手机号码"));
    return std::string(word);
}

std::string LoginMsg::pick(int text, std::string_view a, std::string_view b) const
{
    const Texts& t = kTexts[static_cast<size_t>(text)];
    const std::string_view chosen = view(code_ == "fa" ? t.fa : code_ == "zh" ? t.zh : t.en);
    return fmt::format(fmt::runtime(chosen), a, b);
}

std::string LoginMsg::request(std::string_view display_name) const
{
    return pick(kRequest, display_name);
}

std::string LoginMsg::opening(std::string_view title) const
{
    return pick(kOpening, title);
}

std::string LoginMsg::browser_timeout(std::string_view title) const
{
    return pick(kBrowserTimeout, title);
}

std::string LoginMsg::cannot_start(std::string_view title, std::string_view error) const
{
    return pick(kCannotStart, title, error);
}

std::string LoginMsg::page_opened() const
{
    return pick(kPageOpened);
}

std::string LoginMsg::page_maybe_signed_in() const
{
    return pick(kPageMaybeSignedIn);
}

std::string LoginMsg::page_qr_first() const
{
    return pick(kPageQrFirst);
}

std::string LoginMsg::page_switched_clicked(std::string_view word, std::string_view label) const
{
    return pick(kPageSwitchedClicked, mode_name(word), label);
}

std::string LoginMsg::page_no_switch(std::string_view word) const
{
    return pick(kPageNoSwitch, mode_name(word));
}

std::string LoginMsg::page_phone_filled() const
{
    return pick(kPagePhoneFilled);
}

std::string LoginMsg::page_no_phone() const
{
    return pick(kPageNoPhone);
}

std::string LoginMsg::page_credentials_filled() const
{
    return pick(kPageCredentialsFilled);
}

std::string LoginMsg::page_no_credentials() const
{
    return pick(kPageNoCredentials);
}

std::string LoginMsg::signing_in(std::string_view summary) const
{
    return pick(kSigningIn, summary);
}

std::string LoginMsg::reading_page() const
{
    return pick(kReadingPage);
}

std::string LoginMsg::doing(std::string_view action) const
{
    return pick(kDoing, action);
}

std::string LoginMsg::action(std::string_view kind, std::string_view detail) const
{
    // The target is a selector or a snapshot number: it is left out, so the
    // note reads as a sentence.
    if (kind == "click")
        return pick(kActClick);
    if (kind == "type")
        return pick(kActType);
    if (kind == "press")
        return pick(kActPress, detail);
    if (kind == "scroll") {
        std::string_view way = detail;
        if (code_ == "fa")
            way = view(detail == "up" ? u8"به بالا" : detail == "down" ? u8"به پایین" : u8"صفحه");
        else if (code_ == "zh")
            way = view(detail == "up" ? u8"向上" : detail == "down" ? u8"向下" : u8"页面");
        else if (detail != "up" && detail != "down")
            way = "the page";
        return pick(kActScroll, way);
    }
    if (kind == "navigate")
        return pick(kActOpen, detail);
    return {};
}

std::string LoginMsg::finalizing() const
{
    return pick(kFinalizing);
}

std::string LoginMsg::enter_code(std::string_view app_name) const
{
    return pick(kEnterCode, app_name);
}

std::string LoginMsg::what_is_code() const
{
    return pick(kWhatIsCode);
}

std::string LoginMsg::waiting_for_code() const
{
    return pick(kWaitingForCode);
}

std::string LoginMsg::success() const
{
    return pick(kSuccess);
}

std::string LoginMsg::failed(std::string_view message) const
{
    return pick(kFailed, message);
}

std::string LoginMsg::login_window_timeout(std::string_view title) const
{
    return pick(kLoginWindowTimeout, title);
}

std::string LoginMsg::cancelled() const
{
    return pick(kCancelled);
}

}  // namespace pelunox::secretary::login
