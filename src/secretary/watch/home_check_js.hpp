#pragma once
// The page probe of the sign-in watch: what the app page shows (chat rows,
// a composer, login inputs, a QR login, a sign-in address) and whether that
// reads as a signed-in session. The body of a function; the caller wraps it
// as "(function(){ " + body + " })()". It returns the JSON text of
// {loggedIn, chatLike, chatRows, composer, loginForm, loginUrl, contentish,
// passwordish, phoneish, otpish, numericEntry, otpBoxes, qrish, advanceBtn,
// url}.

#include <string_view>

namespace pelunox::secretary::daemon {

inline constexpr std::string_view kHomeCheckScript = R"JS(
const vis = (el) => {
  if (!el) return false;
  const cs = getComputedStyle(el);
  if (cs.display === 'none' || cs.visibility === 'hidden') return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
};
const attrs = (el) => [el.type, el.autocomplete, el.name, el.placeholder, el.id,
  el.getAttribute('inputmode'), el.getAttribute('aria-label')]
  .map((v) => (v == null ? '' : String(v))).join(' ').toLowerCase();
const classOf = (el) => {
  const c = el.getAttribute('class');
  return c == null ? '' : c;
};
const all = Array.from(document.querySelectorAll('*'));

const rowHint = /chat|conversation|dialogs|dialog-item|message-list/i;
const framing = /modal|overlay|popup|popover|backdrop|mask|-wrap\b|wrapper|container/i;
const chatRows = all.filter((el) => {
  const c = classOf(el);
  return (rowHint.test(c) || el.getAttribute('aria-label') === 'dialog-item') && !framing.test(c) && vis(el);
}).length;
const chatLike = chatRows >= 2;

const composer = Array.from(document.querySelectorAll('div[contenteditable="true"], textarea')).some(vis);

const loginUrl = /login|signin|sign-in|auth|otp|verify/i.test(location.pathname + ' ' + location.hash);

const inputs = Array.from(document.querySelectorAll('input')).filter(vis);
const phoneWords = /phone|mobile|cellphone|telephone|شماره|موبایل|تلفن/i;
const isPhone = (el) => el.type === 'tel' || (el.getAttribute('inputmode') || '').toLowerCase() === 'tel' ||
  phoneWords.test(attrs(el));
const codeWords = /one-?time|verification|otp|passcode|کد تایید|کد فعال|کد امنیتی|رمز یکبار/i;
const passwordish = inputs.some((el) => el.type === 'password');
const phoneish = inputs.some(isPhone);
const otpish = inputs.some((el) => !isPhone(el) &&
  (codeWords.test(attrs(el)) || String(el.autocomplete || '').toLowerCase().includes('one-time-code')));
const numericEntry = inputs.some((el) => !isPhone(el) &&
  (el.getAttribute('inputmode') || '').toLowerCase() === 'numeric');
const otpBoxes = inputs.filter((el) => el.maxLength === 1).length >= 4;

const qrish = all.some((el) => {
  const marks = (classOf(el) + ' ' + (el.id || '') + ' ' + (el.getAttribute('data-testid') || '')).toLowerCase();
  return marks.includes('qr') && vis(el);
}) || Array.from(document.images).some((img) => (img.getAttribute('alt') || '').toLowerCase().includes('qr'));

const advanceWords = /login|sign ?in|log ?in|ورود|ادامه|ارسال کد|دریافت کد|کد تایید|enter phone|phone number|verification|send code|get code|رمز عبور|نام کاربری/i;
const advanceBtn = Array.from(document.querySelectorAll('button, input[type="submit"]')).some((el) => vis(el) &&
  advanceWords.test((el.textContent || '') + ' ' + (el.value == null ? '' : el.value) + ' ' +
    (el.getAttribute('aria-label') || '')));

const loginForm = loginUrl || passwordish || phoneish || otpish || numericEntry || otpBoxes || qrish ||
  (inputs.length >= 1 && advanceBtn);
const contentish = (document.body ? document.body.innerText || '' : '').trim().length > 40;
// A login form on screen blocks every weak signal; only a clear chat list
// of three rows or more overrides it.
const loggedIn = (loginForm && chatRows >= 3) || (!loginForm && (chatLike || composer || contentish));
return JSON.stringify({loggedIn, chatLike, chatRows, composer, loginForm, loginUrl, contentish, passwordish,
  phoneish, otpish, numericEntry, otpBoxes, qrish, advanceBtn, url: location.href});
)JS";

}  // namespace pelunox::secretary::daemon
