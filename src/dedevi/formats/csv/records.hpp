#pragma once
// The CSV record reader: splits decoded text into records of fields for one
// delimiter byte. Double quotes quote a field (a doubled quote inside stands
// for one quote); records end at CR, LF or CR LF; records may have
// different numbers of fields; blank lines hold no record. A quoted field
// that is never closed makes the record an error that runs to the end of
// the text; text after a closing quote makes the record an error and
// reading goes on at the next line.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::dedevi::csv {

struct Record {
    // Views into the text, or into `unescaped` for quoted fields that held
    // doubled quotes. Valid until the next read into this record.
    std::vector<std::string_view> fields;
    size_t count = 0;              // number of fields, also when they are only counted
    uint64_t bytes = 0;            // bytes of the fields' texts, also when only counted
    std::string error;             // empty for a readable record
    size_t line = 0;               // 1-based line on which the record starts
    bool too_many_fields = false;  // stopped at the reader's field limit
    bool unclosed = false;         // a quote that is never closed took the rest of the text
    std::deque<std::string> unescaped;

    bool ok() const { return error.empty(); }
};

class RecordReader {
public:
    // A record longer than `max_fields` ends there, flagged too_many_fields.
    RecordReader(std::string_view text, char delimiter, size_t max_fields = SIZE_MAX)
        : text_(text), delimiter_(delimiter), max_fields_(max_fields)
    {
    }

    // The next record into `out`; false at the end. Without `keep_fields`
    // only out.count is set and nothing is stored.
    bool next(Record& out, bool keep_fields = true);

private:
    void end_of_line();
    // The quoted field at pos_ (on its opening quote); false when unclosed.
    bool quoted_field(Record& out, std::string_view& field);

    std::string_view text_;
    char delimiter_;
    size_t max_fields_;
    size_t pos_ = 0;
    size_t line_ = 1;
};

}  // namespace pelunox::dedevi::csv
