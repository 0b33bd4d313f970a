#include "script_host/script_files.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/log_file.hpp"
#include "script_host/codec.hpp"

namespace pelunox::script_host {

namespace fs = std::filesystem;

namespace {

// The text after the last "." that is not the name's first character.
std::string_view extension_of(std::string_view name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

}  // namespace

Result<std::string> read_utf8_file(const fs::path& path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return fail("Is a directory (os error 21)");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return fail("read failed");
    if (!valid_utf8(text))
        return fail("stream did not contain valid UTF-8");
    return text;
}

Result<ScriptList> load_scripts(const fs::path& folder, std::string_view sub_folder)
{
    fs::path dir = folder / sub_folder;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return ScriptList{};
    fs::directory_iterator it(dir, ec);
    if (ec)
        return fail(fmt::format("read {}: {}", dir.string(), ec.message()));
    ScriptList list;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path& path = it->path();
        std::string name = path.filename().string();
        if (extension_of(name) != "js")
            continue;
        if (!valid_utf8(name))
            name = "unknown.js";
        auto text = read_utf8_file(path);
        if (!text)
            return fail(fmt::format("read {}: {}", path.string(), text.error().message()));
        if (text->size() > kMaxScriptBytes)
            return fail(fmt::format("script too large: {}", path.string()));
        list.emplace_back(std::move(name), std::move(*text));
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return list;
}

bool valid_state_key(std::string_view key)
{
    if (key.empty())
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_';
    });
}

std::optional<fs::path> state_path(const fs::path& base, std::string_view key)
{
    if (!valid_state_key(key))
        return std::nullopt;
    return base / "data" / std::string(key);
}

void log_line(const fs::path& log_file, std::string_view line)
{
    // One write per line keeps the lines of several hosts whole.
    std::string out(line);
    out += '\n';
    log::message(out, log::Level::Info, true);
    log::append_within(log_file, out, log::kServiceLogBound);
}

}  // namespace pelunox::script_host
