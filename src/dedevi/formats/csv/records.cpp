/*
 * Walks the text once with a single cursor. next() skips blank lines, reads one field per loop
 * turn and stops past the record's line end, where the following call starts. The line counter
 * moves with the cursor, also through breaks inside quotes, so that errors name the right line.
 * Views in a record point into the text, which must outlive them.
 */
#include "dedevi/formats/csv/records.hpp"

#include <fmt/format.h>

namespace pelunox::dedevi::csv {

namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Line breaks in `text`, CR LF counted once.
size_t count_line_breaks(std::string_view text, bool followed_by_lf)
{
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
            ++n;
        else if (text[i] == '\r' && !(i + 1 < text.size() ? text[i + 1] == '\n' : followed_by_lf))
            ++n;
    return n;
}

}  // namespace

// Steps over one CR, LF or CR LF at pos_.
void RecordReader::end_of_line()
{
    if (pos_ < text_.size() && text_[pos_] == '\r')
        ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n')
        ++pos_;
    ++line_;
}

bool RecordReader::quoted_field(Record& out, std::string_view& field)
{
    const size_t n = text_.size();
    const size_t start = ++pos_;
    std::string* copy = nullptr;  // only once a doubled quote is met
    for (;;) {
        const size_t quote = text_.find('"', pos_);
        const size_t stop = quote == std::string_view::npos ? n : quote;
        line_ += count_line_breaks(text_.substr(pos_, stop - pos_), stop < n && text_[stop] == '\n');
        if (copy)
            copy->append(text_.substr(pos_, stop - pos_));
        pos_ = stop;
        if (pos_ >= n)
            return false;
        if (pos_ + 1 < n && text_[pos_ + 1] == '"') {
            // Only the first doubled quote makes a copy, of what was read so far; later turns
            // append to it. From "a""b" the copy is a, then a", then a"b. The strings sit in a
            // deque because adding to it leaves the earlier ones in place, and fields already read
            // may view them.
            if (!copy)
                copy = &out.unescaped.emplace_back(text_.substr(start, pos_ - start));
            copy->push_back('"');
            pos_ += 2;
            continue;
        }
        field = copy ? std::string_view(*copy) : text_.substr(start, pos_ - start);
        ++pos_;
        return true;
    }
}

bool RecordReader::next(Record& out, bool keep_fields)
{
    while (pos_ < text_.size() && is_line_end(text_[pos_]))
        end_of_line();
    if (pos_ >= text_.size())
        return false;

    out.line = line_;
    out.error.clear();
    out.too_many_fields = false;
    out.unclosed = false;
    out.fields.clear();
    out.unescaped.clear();
    out.count = 0;
    out.bytes = 0;

    const size_t n = text_.size();
    for (;;) {
        std::string_view field;
        if (pos_ < n && text_[pos_] == '"') {
            const size_t opened_on = line_;
            if (!quoted_field(out, field)) {
                out.error = fmt::format("a quote opened at line {} is never closed", opened_on);
                out.unclosed = true;
                // True, because the record exists and carries its error; the cursor is now at the
                // end of the text, so the next call returns false.
                return true;
            }
            if (pos_ < n && text_[pos_] != delimiter_ && !is_line_end(text_[pos_])) {
                out.error = fmt::format("unexpected text after a closing quote on line {}", line_);
                // Resynchronise at the end of this line.
                while (pos_ < n && !is_line_end(text_[pos_]))
                    ++pos_;
                if (pos_ < n)
                    end_of_line();
                return true;
            }
        } else {
            size_t stop = pos_;
            while (stop < n && text_[stop] != delimiter_ && !is_line_end(text_[stop]))
                ++stop;
            field = text_.substr(pos_, stop - pos_);
            pos_ = stop;
        }
        ++out.count;
        out.bytes += field.size();
        if (keep_fields)
            out.fields.push_back(field);
        // A delimiter promises another field, so the text "a," gives two fields, the second empty.
        // With a limit of 2, "a,b" passes, while "a,b,c" is flagged at the second comma and the
        // rest of its line is skipped.
        if (pos_ < n && text_[pos_] == delimiter_) {
            ++pos_;
            if (out.count < max_fields_)
                continue;
            out.too_many_fields = true;
            while (pos_ < n && !is_line_end(text_[pos_]))
                ++pos_;
        }
        if (pos_ < n)
            end_of_line();
        break;
    }
    return true;
}

}  // namespace pelunox::dedevi::csv
