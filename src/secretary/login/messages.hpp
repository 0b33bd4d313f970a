#pragma once
// LoginMsg: the texts of the Secretary's sign-ins in the user's language
// (English, Persian or Simplified Chinese): the progress notes of the login
// chat and its "secretary.login_progress" events, the questions about a
// verification code, and the failure texts shown to the user. The language
// is chosen once per sign-in from the request's language tag.
//
//   const LoginMsg msg = LoginMsg::make(req.language.value_or("en"));
//   login_note(app, sid, msg.opening(web_app.title));

#include <string>
#include <string_view>

namespace pelunox::secretary::login {

class LoginMsg {
public:
    // "fa-IR", "per", "prs_AF" choose Persian; "zh-Hant", "chi", "zho"
    // Chinese; anything else English. (LoginMsg::new.)
    static LoginMsg make(std::string_view tag);

    // "en", "fa" or "zh".
    std::string_view code() const { return code_; }

    // The login word ("password", "phone", ...) in the chosen language.
    std::string mode_name(std::string_view word) const;

    std::string request(std::string_view display_name) const;
    std::string opening(std::string_view title) const;
    std::string browser_timeout(std::string_view title) const;
    std::string cannot_start(std::string_view title, std::string_view error) const;
    std::string page_opened() const;
    std::string page_maybe_signed_in() const;
    std::string page_qr_first() const;
    std::string page_switched_clicked(std::string_view word, std::string_view label) const;
    std::string page_no_switch(std::string_view word) const;
    std::string page_phone_filled() const;
    std::string page_no_phone() const;
    std::string page_credentials_filled() const;
    std::string page_no_credentials() const;
    std::string signing_in(std::string_view summary) const;
    std::string reading_page() const;
    std::string doing(std::string_view action) const;
    // A model's browser step as a phrase for doing(): "click", "type",
    // "press" (detail: the key), "scroll" (detail: "up" or "down") and
    // "navigate" (detail: the address); empty for any other kind.
    std::string action(std::string_view kind, std::string_view detail) const;
    std::string finalizing() const;
    std::string enter_code(std::string_view app_name) const;
    std::string what_is_code() const;
    std::string waiting_for_code() const;
    std::string success() const;
    std::string failed(std::string_view message) const;
    std::string login_window_timeout(std::string_view title) const;
    std::string cancelled() const;

private:
    explicit LoginMsg(std::string_view code) : code_(code) {}

    // The text for this language, its "{}" filled in order.
    std::string pick(int text, std::string_view a = {}, std::string_view b = {}) const;

    std::string_view code_;
};

}  // namespace pelunox::secretary::login
