#include "secretary/onboarding/page_scripts.hpp"

#include "secretary/onboarding/cdp_login.hpp"

// The shared first line of every script. `vis` looks at display, visibility
// and the box only (opacity, position off screen and overlap are not looked
// at); `setv` writes through the prototype's native value setter so that a
// framework's own state takes the value, then fires the events it listens
// to.
#define PN_PRELUDE                                                                                            \
    "const vis = (el) => { if (!el) return false; const s = getComputedStyle(el);"                           \
    " if (s.display === 'none' || s.visibility === 'hidden') return false;"                                  \
    " const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0; };"                          \
    " const attr = (el, n) => el.getAttribute(n) || '';"                                                     \
    " const low = (el, names) => names.map((n) => attr(el, n)).join(' ').toLowerCase();"                     \
    " const fld = (el, n) => [attr(el, 'placeholder'), attr(el, 'name'), el.id || '']"                       \
    ".join(' ').replace(/\\s+/g, ' ').trim().slice(0, n);"                                                    \
    " const kind = (el) => attr(el, 'type').toLowerCase();"                                                  \
    " const setv = (el, val, change) => { const proto = el.tagName === 'TEXTAREA'"                           \
    " ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;"                                         \
    " Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, val);"                                    \
    " el.dispatchEvent(new Event('input', {bubbles: true}));"                                                \
    " if (change) el.dispatchEvent(new Event('change', {bubbles: true})); };"                                \
    " const TEXTUAL_SKIP = ['password', 'checkbox', 'radio', 'file', 'submit', 'hidden', 'button'];\n"

namespace pelunox::secretary::cdp_login {

const std::string_view SIGNED_IN_PROBE = PN_PRELUDE R"JS(
const inAttrs = (el) => low(el, ['type', 'autocomplete', 'name', 'placeholder', 'id', 'inputmode', 'aria-label']);
const cls = (el) => (el.getAttribute('class') || '');
const rows = [...document.querySelectorAll('[class*="chat" i],[class*="conversation" i],[class*="dialogs" i],'
  + '[class*="dialog-item" i],[class*="message-list" i],[aria-label="dialog-item"]')]
  .filter((el) => vis(el) && !/modal|overlay|popup|popover|backdrop|mask|-wrap\b|wrapper|container/i.test(cls(el)));
const chatRows = rows.length;
const chatLike = chatRows >= 2;
const composer = [...document.querySelectorAll('div[contenteditable="true"],textarea')].some(vis);
const loginUrl = /login|signin|sign-in|auth|otp|verify/i.test(location.pathname + ' ' + location.hash);
const inputs = [...document.querySelectorAll('input')].filter(vis);
const isPhone = (el) => kind(el) === 'tel' || attr(el, 'inputmode').toLowerCase() === 'tel'
  || /phone|mobile|cellphone|telephone|شماره|موبایل|تلفن/i.test(inAttrs(el));
const passwordish = inputs.some((el) => kind(el) === 'password');
const phoneish = inputs.some(isPhone);
const otpish = inputs.some((el) => !isPhone(el) && (/one-?time|verification|otp|passcode|کد تایید|کد فعال|کد امنیتی|رمز یکبار/i
  .test(inAttrs(el)) || /one-time-code/i.test(attr(el, 'autocomplete'))));
const numericEntry = inputs.some((el) => !isPhone(el) && attr(el, 'inputmode').toLowerCase() === 'numeric');
const otpBoxes = inputs.filter((el) => el.maxLength === 1).length >= 4;
const qrish = [...document.querySelectorAll('[class*="qr" i],[id*="qr" i],[data-testid*="qr" i],img[alt*="qr" i]')].some(vis);
const advanceBtn = [...document.querySelectorAll('button,input[type="submit" i]')].some((b) => vis(b)
  && /login|sign ?in|log ?in|ورود|ادامه|ارسال کد|دریافت کد|کد تایید|enter phone|phone number|verification|send code|get code|رمز عبور|نام کاربری/i
    .test((b.textContent || '') + ' ' + (b.value || '') + ' ' + attr(b, 'aria-label')));
const loginForm = loginUrl || passwordish || phoneish || otpish || numericEntry || otpBoxes || qrish
  || (inputs.length > 0 && advanceBtn);
const contentish = ((document.body && document.body.innerText) || '').trim().length > 40;
const loggedIn = (loginForm && chatRows >= 3) || (!loginForm && (chatLike || composer || contentish));
return JSON.stringify({loggedIn, chatLike, chatRows, composer, loginForm, loginUrl, contentish, passwordish, phoneish,
  otpish, numericEntry, otpBoxes, qrish, advanceBtn, url: location.href});
)JS";

// Narrower than the signed-in probe: no inputmode test for phones, and the
// number echoed after the phone step counts as a sign of the code step.
const std::string_view CODE_STEP_PROBE = PN_PRELUDE R"JS(
const inputs = [...document.querySelectorAll('input')].filter(vis);
const at = (el) => low(el, ['name', 'placeholder', 'id']);
const isPhone = (el) => kind(el) === 'tel' || /phone|mobile|telephone|شماره|موبایل/i.test(at(el));
const named = inputs.some((el) => !isPhone(el) && (/code|otp|verify|verification|passcode|کد|رمز یکبار/i.test(at(el))
  || /one-time-code/i.test(attr(el, 'autocomplete'))));
const phoneVisible = inputs.some(isPhone);
const numeric = inputs.some((el) => !isPhone(el) && attr(el, 'inputmode') === 'numeric');
const hasBoxes = inputs.filter((el) => el.maxLength === 1).length >= 4;
const classed = (re) => [...document.querySelectorAll('[class]')].filter((el) => vis(el) && re.test(el.getAttribute('class')));
const codeTab = classed(/authcode|auth-code|otpcode|otp-code|verify-code|verification-code/i)
  .some((el) => /active|show|open|current/i.test(el.getAttribute('class')));
const phoneEcho = classed(/phone-wrapper|phone-display|sent-to|phone-number/i).length > 0;
const enabledPhone = inputs.some((el) => isPhone(el) && !el.disabled);
const waiting = inputs.some((el) => el.disabled && ['tel', 'text', 'number', ''].includes(kind(el)));
const showsCode = named || hasBoxes || (numeric && !phoneVisible) || (codeTab && inputs.length > 0)
  || (phoneEcho && inputs.length > 0 && !enabledPhone);
return JSON.stringify({showsCode, codeWaiting: showsCode && waiting});
)JS";

namespace scripts {

const std::string_view kPhoneFill = PN_PRELUDE R"JS(
const at = (el) => (low(el, ['name', 'placeholder', 'id', 'autocomplete']) + ' ' + (el.getAttribute('class') || '')).toLowerCase();
const sub = (el) => low(el, ['name', 'placeholder', 'id']);
const PHONE = /phone|mobile|cellphone|telephone|شماره|موبایل|تلفن/i;
const SUBSCRIBER = /phone-?number|mobile-?number|msisdn|subscriber/i;
const textual = [...document.querySelectorAll('input')].filter((el) => vis(el) && !TEXTUAL_SKIP.includes(el.type));
const country = textual.find((el) => /country|dial-?code|dialcode|phone-?code|country-?code|prefix/i.test(at(el))
  && !SUBSCRIBER.test(sub(el)));
const cands = textual.filter((el) => el !== country);
// The dial prefix comes from the page's own country menu, not from a table.
const digits = String(v).replace(/[^0-9]/g, '');
const stripped = digits.replace(/^0+/, '');
const menuCodes = [...document.querySelectorAll('.country-code')].map((e) => (e.textContent || '').replace(/[^0-9]/g, ''))
  .filter((c) => c.length >= 1 && c.length <= 4);
let best = '';
for (const c of menuCodes)
  if (c.length > best.length && ((digits.length > c.length && digits.startsWith(c))
      || (stripped.length > c.length && stripped.startsWith(c))))
    best = c;
let dial = '';
let rest = digits;
let clicked = false;
if (best && country) {
  dial = best;
  rest = (stripped.startsWith(best) ? stripped : digits).slice(best.length);
  const item = [...document.querySelectorAll('[role="menuitem"],.MenuItem')].find((it) => {
    const cc = it.querySelector('.country-code');
    return cc && (cc.textContent || '').replace(/[^0-9]/g, '') === best;
  });
  if (item && vis(item)) { item.click(); clicked = true; }
}
let how = 'none';
let target = cands.find((el) => SUBSCRIBER.test(sub(el)));
if (target) how = 'subscriber-field';
if (!target) {
  target = cands.find((el) => attr(el, 'inputmode') === 'tel') || cands.find((el) => el.type === 'tel' || PHONE.test(at(el)));
  if (target) how = 'phone-field';
}
if (!target && cands.length === 1) {
  const codeish = cands.some((el) => !PHONE.test(at(el)) && (/code|otp|passcode|verif|کد/i.test(at(el))
    || /one-time-code/i.test(attr(el, 'autocomplete')) || el.maxLength === 1));
  if (!codeish) { target = cands[0]; how = 'only-input'; }
}
const r = {phone: !!target, filled: false, already: false, verified: false,
  current: target ? String(target.value).slice(0, 32) : '', empty: target ? !target.value : true, how,
  field: target ? fld(target, 60) : '', country: !!country, countryCurrent: country ? String(country.value).slice(0, 32) : '',
  countryMatched: dial, countryMenu: document.querySelectorAll('.country-code').length > 0, countryClicked: clicked};
if (!target || !v) return JSON.stringify(r);
const want = country && dial ? rest : v;
if (target.value === want) {
  r.already = true; r.verified = true; r.empty = false;
  return JSON.stringify(r);
}
r.empty = !target.value;
setv(target, want, true);
r.filled = true;
r.verified = target.value === want;
r.current = String(target.value).slice(0, 32);
return JSON.stringify(r);
)JS";

const std::string_view kCredentialsFill = PN_PRELUDE R"JS(
const at = (el) => low(el, ['name', 'placeholder', 'id', 'autocomplete']);
const shown = [...document.querySelectorAll('input')].filter(vis);
const pf = shown.find((el) => el.type === 'password');
const others = shown.filter((el) => el !== pf);
const uf = others.find((el) => /user|email|phone|mobile|login|account|نام کاربری|موبایل|شماره/i.test(at(el)))
  || others.find((el) => ['text', 'email', 'tel', ''].includes(kind(el)));
const r = {user: !!uf, pass: !!pf, userFilled: false, passFilled: false, userAlready: false, passAlready: false,
  userVerified: true, passVerified: true, userCurrent: '', passHasValue: false, userField: uf ? fld(uf, 60) : ''};
if (uf && u) {
  if (uf.value === u) r.userAlready = true;
  else { setv(uf, u, true); r.userFilled = true; r.userVerified = uf.value === u; }
}
// A password field that holds anything is left alone: its text is never
// read back or compared.
if (pf && p) {
  if (pf.value) r.passAlready = true;
  else { setv(pf, p, true); r.passFilled = true; r.passVerified = !!pf.value; }
}
r.userCurrent = uf ? String(uf.value).slice(0, 32) : '';
r.passHasValue = !!(pf && pf.value);
return JSON.stringify(r);
)JS";

const std::string_view kCodeFill = PN_PRELUDE R"JS(
const inputs = [...document.querySelectorAll('input')].filter((el) => vis(el) && !TEXTUAL_SKIP.includes(el.type));
const enabled = inputs.filter((el) => !el.disabled);
const code = String(v).replace(/[^0-9]/g, '');
const codeAttr = (el) => /code|otp|verify|passcode|کد/i.test(low(el, ['name', 'placeholder', 'id']))
  || attr(el, 'inputmode') === 'numeric';
const single = enabled.find(codeAttr) || enabled.find((el) => el.maxLength >= code.length && el.maxLength <= 8)
  || (enabled.length === 1 ? enabled[0] : null);
if (single) {
  setv(single, code, true);
  single.focus();
  window.__pnCodeField = single;
  return single.value === code ? 'filled-single' : 'fill-rejected:' + fld(single, 40);
}
const boxes = enabled.filter((el) => el.maxLength === 1);
if (boxes.length > 0 && boxes.length >= code.length) {
  for (let i = 0; i < code.length; i++) setv(boxes[i], code[i], false);
  if (boxes.length > code.length) boxes[code.length].focus();
  window.__pnCodeField = boxes[Math.max(code.length - 1, 0)];
  return 'filled-boxes:' + boxes.length;
}
// A voice-call or timer wait keeps the box disabled: the caller polls.
if (inputs.length > 0 && enabled.length === 0) return 'disabled-waiting:' + fld(inputs[0], 40);
return 'no-code-input';
)JS";

const std::string_view kSubmitStep = PN_PRELUDE R"JS(
const buttons = [...document.querySelectorAll('button')].filter(vis);
const button = buttons.find((b) => /continue|next|ادامه|ورود|تایید|verify|send|ثبت/i
    .test((b.textContent || '') + ' ' + attr(b, 'aria-label')))
  || buttons.find((b) => kind(b) === 'submit');
if (button) { button.click(); return 'submitted'; }
let field = window.__pnCodeField;
if (!(field && field.isConnected)) field = document.activeElement;
if (!field || field.tagName !== 'INPUT' || !vis(field)) return 'no-submit';
if (field.form) { field.form.requestSubmit(); return 'submitted-form'; }
field.focus();
for (const type of ['keydown', 'keypress', 'keyup'])
  field.dispatchEvent(new KeyboardEvent(type, {key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true,
    cancelable: true}));
return 'entered';
)JS";

const std::string_view kLoginSwitch = PN_PRELUDE R"JS(
const want = v === 'password' ? /password|رمز|گذرواژه|username|کاربری|email|با ایمیل|ایمیل/i
  : /phone|mobile|شماره|موبایل|تلفن|sms|پیامک/i;
const skip = /download|install|نصب|دانلود|store|android|ios|windows|mac|desktop|نسخه|scan|اسکن|qr|کیو|باز کردن|open app/i;
for (const el of document.querySelectorAll('a,button,[role="button"],[role="tab"],[role="link"],summary')) {
  if (!vis(el)) continue;
  const label = [el.textContent || '', attr(el, 'aria-label'), attr(el, 'title')].join(' ').replace(/\s+/g, ' ').trim();
  if (!label || label.length > 80 || skip.test(label)) continue;
  if (want.test(label)) { el.click(); return label.slice(0, 60); }
}
return null;
)JS";

}  // namespace scripts

}  // namespace pelunox::secretary::cdp_login
