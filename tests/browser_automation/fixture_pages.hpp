#pragma once
// The pages the browser tests load, served by the scripted HTTP server on
// 127.0.0.1: a form page with a button, a text field, a cookie and a file
// form; an upload target that records what it received; a large page; and
// a page whose first two loads fail; anything else answered 404.

#include <mutex>
#include <string>
#include <vector>

#include "support/scripted_server.hpp"

namespace pelunox::test {

inline constexpr const char* kFormPage = R"HTML(<!doctype html>
<html><head><title>Fixture form</title></head>
<body>
<h1>Orders</h1>
<p>Pick an action.</p>
<button id="go" onclick="document.body.dataset.clicked = 'yes'; this.textContent = 'Clicked';">Press me</button>
<input id="name" name="name" placeholder="Your name">
<form id="upload" method="post" action="/upload" enctype="multipart/form-data">
  <input id="file" type="file" name="file">
</form>
<div style="display:none"><button id="hidden">Hidden</button></div>
<div id="pad" style="width:120px;height:40px" onpointerup="document.body.dataset.touched = event.pointerType">pad</div>
</body></html>)HTML";

// A small messenger: a message field, a send button and the sent log.
inline constexpr const char* kAppPage = R"HTML(<!doctype html>
<html><head><title>Fixture chat</title></head>
<body>
<ul id="log"></ul>
<input id="msg" placeholder="Message">
<button id="send" onclick="const li = document.createElement('li'); li.textContent = document.querySelector('#msg').value; document.querySelector('#log').append(li); document.querySelector('#msg').value = '';">Send</button>
</body></html>)HTML";

class FixtureSite {
public:
    FixtureSite()
    {
        server_.on_request([this](const Received& request) { return answer(request); });
    }
    std::string url(const std::string& path = "/") const { return server_.url(path); }
    std::vector<std::string> uploads() const
    {
        std::lock_guard lock(mu_);
        return uploads_;
    }
    ScriptedServer& server() { return server_; }

    // A page of about `nodes` elements, a tenth of them links.
    static std::string large_page(size_t nodes)
    {
        std::string html = "<!doctype html><html><head><title>Large</title></head><body>";
        for (size_t i = 0; i < nodes / 5; ++i) {
            html += "<div class=\"row\"><span>Row " + std::to_string(i) + "</span><p>Some text of row " +
                    std::to_string(i) + "</p>";
            html += i % 2 == 0 ? "<a href=\"/item/" + std::to_string(i) + "\">open</a>" : std::string("<em>x</em>");
            html += "<i></i></div>";
        }
        return html + "</body></html>";
    }

private:
    Reply answer(const Received& request)
    {
        auto html = [](std::string body) { return Reply::text(200, std::move(body), "text/html; charset=utf-8"); };
        const std::string& t = request.target;
        if (t == "/" || t == "/form")
            return html(kFormPage).header("Set-Cookie", "fixture=chocolate; Path=/");
        if (t == "/app")
            return html(kAppPage);
        if (t == "/flaky" && flaky_left_ > 0) {
            --flaky_left_;
            return Reply::text(204, "");  // no content: the browser stays where it was
        }
        if (t == "/flaky")
            return html("<title>Finally</title><p>up</p>");
        if (t == "/large")
            return html(large_page(5000));
        if (t == "/upload" && request.method == "POST") {
            {
                std::lock_guard lock(mu_);
                uploads_.push_back(request.body);
            }
            return html("<title>Uploaded</title><p>received</p>");
        }
        if (t.starts_with("/fetch/"))
            return Reply::text(200, "ok");
        return Reply::text(404, "not here");
    }

    ScriptedServer server_;
    int flaky_left_ = 2;  // "/flaky" drops its first two requests
    mutable std::mutex mu_;
    std::vector<std::string> uploads_;
};

}  // namespace pelunox::test
