/*
 * Decides whether a format shows a date by looking up its id or by scanning its code once from the
 * left. The scan stops early at an elapsed-time bracket, which means a duration, or at a digit
 * placeholder with no date letter before it, which means a number. Otherwise one date letter is
 * enough for a date-time.
 */
#include "dedevi/formats/sheet/number_format.hpp"

#include <cctype>

namespace pelunox::dedevi::sheet {

DateKind builtin_format_kind(uint32_t id)
{
    if (id == 46)  // [h]:mm:ss
        return DateKind::Duration;
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 || (id >= 50 && id <= 58))
        return DateKind::DateTime;
    return DateKind::None;
}

DateKind format_code_kind(std::string_view code)
{
    // Only the first section (positive numbers) decides.
    bool date = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == ';')
            break;
        if (c == '"') {  // literal text
            const size_t close = code.find('"', i + 1);
            // An unclosed quote or bracket ends the scan, and the letters seen so far decide.
            if (close == std::string_view::npos)
                break;
            i = close;
            continue;
        }
        if (c == '\\' || c == '_' || c == '*') {  // an escaped, padding or fill character
            // Skips the character that follows, so the "d" in "\d" does not count as a date
            // letter.
            ++i;
            continue;
        }
        if (c == '[') {
            const size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos)
                break;
            std::string_view inside = code.substr(i + 1, close - i - 1);
            // "[h]" and "[mm]" pass this test. "[Red]" does not and is skipped whole, or its "d"
            // would make a number format look like a date.
            bool elapsed = !inside.empty();
            for (char k : inside)
                elapsed = elapsed && (k == 'h' || k == 'H' || k == 'm' || k == 'M' || k == 's' || k == 'S');
            if (elapsed)
                return DateKind::Duration;
            i = close;
            continue;
        }
        // "mm:ss.0" is a date by its first letter and its "0" is then ignored, while "#,##0.00"
        // returns at its first character.
        switch (std::tolower(static_cast<unsigned char>(c))) {
        case 'd':
        case 'm':
        case 'y':
        case 'h':
        case 's':
            date = true;
            break;
        case '0':
        case '#':
        case '?':
            // A digit placeholder outside a fraction of seconds: a number format.
            if (!(i > 0 && code[i - 1] == '.') && !date)
                return DateKind::None;
            break;
        default:
            break;
        }
    }
    return date ? DateKind::DateTime : DateKind::None;
}

}  // namespace pelunox::dedevi::sheet
