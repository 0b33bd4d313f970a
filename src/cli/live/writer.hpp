#pragma once
// Where terminal output goes: a byte sink with write-all and flush. The
// standard streams are FileWriters; tests collect the bytes in a
// StringWriter. Failed writes are ignored by every user.

#include <cstdio>
#include <string>
#include <string_view>

namespace pelunox::cli::live {

class Writer {
public:
    virtual ~Writer() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual void flush() = 0;
};

class FileWriter final : public Writer {
public:
    explicit FileWriter(std::FILE* file) : file_(file) {}
    void write(std::string_view bytes) override { std::fwrite(bytes.data(), 1, bytes.size(), file_); }
    void flush() override { std::fflush(file_); }

private:
    std::FILE* file_;
};

class StringWriter final : public Writer {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    void flush() override { ++flushes; }
    std::string text;
    int flushes = 0;
};

// Writes to standard error and flushes it.
void to_stderr(std::string_view text);
// Writes to standard output and flushes it.
void to_stdout(std::string_view text);

}  // namespace pelunox::cli::live
