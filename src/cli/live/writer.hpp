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

// When standard output is a pipe, a watcher ends the process with status 0
// and no word as soon as its reader has gone (`pelunox cli ... | head -c 1`),
// even while nothing is being written; a write that fails because the reader
// went does the same. What is stored is written whole or not at all, so
// ending mid-answer loses only the rest of the answer, as with SIGPIPE.
void exit_when_stdout_closes();

}  // namespace pelunox::cli::live
