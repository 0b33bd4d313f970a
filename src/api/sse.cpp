/*
 * Builds the text frames of an event stream and the 200 answer that carries one. The frame
 * functions only return strings, each closed by the blank line that ends a frame, and response()
 * only stores the stream without running it.
 */
#include "api/sse.hpp"

namespace pelunox::api::sse {

std::string format_event(std::string_view type, std::string_view data, std::optional<std::string_view> id)
{
    std::string out;
    out.reserve(type.size() + data.size() + 48);
    if (!type.empty()) {
        out += "event: ";
        out += type;
        out += '\n';
    }
    if (!data.empty()) {
        // "a\nb" gives "data: a" and "data: b"; a trailing line break gives a last empty data
        // line, so the client gets the break back.
        size_t start = 0;
        while (true) {
            size_t nl = data.find('\n', start);
            out += "data: ";
            out += data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
            out += '\n';
            if (nl == std::string_view::npos)
                break;
            start = nl + 1;
        }
    }
    if (id) {
        out += "id: ";
        out += *id;
        out += '\n';
    }
    out += '\n';
    return out;
}

std::string heartbeat_frame()
{
    return "event: __heartbeat\n\n";
}

std::string keep_alive_frame()
{
    return ": keep-alive\n\n";
}

std::int64_t now_ms()
{
    auto t = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
    // A clock set before 1970 gives 0 instead of a negative time.
    return ms < 0 ? 0 : ms;
}

Response response(Stream stream)
{
    Response r;
    r.status = 200;
    r.headers.add("content-type", "text/event-stream");
    r.headers.add("cache-control", "no-cache");
    r.stream = std::make_shared<Stream>(std::move(stream));
    return r;
}

}  // namespace pelunox::api::sse
