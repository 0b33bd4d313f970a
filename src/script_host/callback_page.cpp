#include "script_host/callback_page.hpp"

namespace pelunox::script_host {

namespace {

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>PeluNox — Gmail sign-in</title>
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#0b0f19;color:#e5e7eb;font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
.card{background:#111827;border:1px solid #1f2937;border-radius:18px;padding:32px 28px;width:420px;max-width:90vw;text-align:center}
.dot{width:56px;height:56px;border-radius:50%;margin:0 auto 18px;display:flex;align-items:center;justify-content:center;font-size:28px;color:#fff;background:#3b82f6}
.dot.ok{background:#16a34a}.dot.bad{background:#dc2626}
.spin{width:24px;height:24px;border:3px solid rgba(255,255,255,.35);border-top-color:#fff;border-radius:50%;animation:r 1s linear infinite}
@keyframes r{to{transform:rotate(360deg)}}
h1{font-size:20px;margin:0 0 8px}p{margin:0;color:#9ca3af;line-height:1.5}
</style>
</head>
<body>
<div class="card">
<div class="dot" id="dot"><div class="spin"></div></div>
<h1 id="title">Completing Gmail sign-in…</h1>
<p id="msg">Exchanging the authorization code with Google — this usually takes a second.</p>
</div>
<script>
(function () {
  var state = new URLSearchParams(location.search).get("state") || "";
  var dot = document.getElementById("dot");
  var title = document.getElementById("title");
  var msg = document.getElementById("msg");
  var lastError = "";
  function done(address) {
    dot.className = "dot ok";
    dot.textContent = "✓";
    title.textContent = "Signed in to Google";
    msg.textContent = "";
    msg.appendChild(document.createTextNode("Gmail connected for "));
    var b = document.createElement("b");
    b.textContent = address || "";
    msg.appendChild(b);
    msg.appendChild(document.createTextNode("."));
    msg.appendChild(document.createElement("br"));
    msg.appendChild(document.createTextNode("You can close this tab and return to PeluNox."));
  }
  function failed() {
    dot.className = "dot bad";
    dot.textContent = "✕";
    title.textContent = "Gmail sign-in failed";
    msg.textContent = lastError || "Timed out waiting for PeluNox. Please try again from the Email panel.";
  }
  var tries = 0;
  function poll() {
    if (tries++ >= 120) { failed(); return; }
    setTimeout(function () {
      fetch("/oauth/google/status?state=" + encodeURIComponent(state) + "&browser=" + "1")
        .then(function (r) { return r.json(); })
        .then(function (j) {
          if (j && j.ready === true) { done(j.address); return; }
          if (j && typeof j.error === "string" && j.error !== "") { lastError = j.error; failed(); return; }
          poll();
        }, function () { poll(); });
    }, 800);
  }
  poll();
})();
</script>
</body>
</html>
)HTML";

}  // namespace

std::string_view callback_page_html() { return kPage; }

}  // namespace pelunox::script_host
