/*
 * Edits the input line in place. input holds UTF-8 and cursor is a byte offset into it, so each
 * edit must leave cursor on a character boundary; steps by character or word are therefore left to
 * the screen helpers.
 */
#include "cli/app/app.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::cli::app {

using screen::next_char;
using screen::prev_char;

void App::input_insert(char32_t c)
{
    std::string bytes = utf8_encode(c);
    input.insert(cursor, bytes);
    // Advances by bytes, not characters: é moves the cursor by 2.
    cursor += bytes.size();
}

void App::input_backspace()
{
    if (cursor == 0)
        return;
    size_t p = prev_char(input, cursor);
    input.erase(p, cursor - p);
    cursor = p;
}

void App::input_delete()
{
    if (cursor >= input.size())
        return;
    input.erase(cursor, next_char(input, cursor) - cursor);
}

void App::input_left() { cursor = prev_char(input, cursor); }
void App::input_right() { cursor = next_char(input, cursor); }
void App::input_word_left() { cursor = screen::word_start(input, cursor); }
void App::input_word_right() { cursor = screen::word_end(input, cursor); }

void App::input_delete_word_left()
{
    size_t s = screen::word_start(input, cursor);
    input.erase(s, cursor - s);
    cursor = s;
}

void App::input_delete_word_forward()
{
    size_t e = screen::word_end(input, cursor);
    input.erase(cursor, e - cursor);
}

void App::delete_to_line_start()
{
    // The test for 0 keeps cursor - 1 from wrapping. In "ab\ncd" with the cursor at 5, the newline
    // is found at 2 and bytes 3 and 4 go; the newline itself stays.
    size_t nl = cursor == 0 ? std::string::npos : input.rfind('\n', cursor - 1);
    size_t s = nl == std::string::npos ? 0 : nl + 1;
    input.erase(s, cursor - s);
    cursor = s;
}

void App::delete_to_line_end()
{
    size_t nl = input.find('\n', cursor);
    size_t e = nl == std::string::npos ? input.size() : nl;
    input.erase(cursor, e - cursor);
}

void App::on_paste(const std::string& text)
{
    // Pasted line ends become line feeds of the input.
    std::string clean;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            clean += '\n';
            // Skips the second half of a CR LF pair, so "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            clean += text[i];
        }
    }
    // Only the slash popup shares the input line; under other overlays the paste is dropped.
    if (overlay != Overlay::None && overlay != Overlay::Slash)
        return;
    input.insert(cursor, clean);
    cursor += clean.size();
    dirty = true;
}

}  // namespace pelunox::cli::app
