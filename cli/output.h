// Standard output and standard error of sortivo: text goes out as UTF-8, or to
// a Windows console as its own characters.
#pragma once
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace sortivo::cli {

// A part of a line for Output::asciiLine: text, narrowed and checked as it is
// written, or bytes that appendPlain made (printable ASCII already), copied as
// they are: a line's parts that repeat from line to line are narrowed once.
class LinePart {
public:
    // Not explicit: a line's parts are given as a list in braces.
    LinePart(std::wstring_view text) : data_(text.data()), size_(text.size()), narrow_(false) {}
    LinePart(const std::wstring& text) : LinePart(std::wstring_view(text)) {}
    LinePart(std::string_view plain) : data_(plain.data()), size_(plain.size()), narrow_(true) {}
    LinePart(const std::string& plain) : LinePart(std::string_view(plain)) {}
    bool narrow() const { return narrow_; }
    std::wstring_view wide() const { return {static_cast<const wchar_t*>(data_), size_}; }
    std::string_view plain() const { return {static_cast<const char*>(data_), size_}; }
    size_t size() const { return size_; }

private:
    const void* data_;
    size_t size_;
    bool narrow_;
};

// text's characters appended to bytes as one byte each, when every one is
// printable ASCII, which needs no escape and no encoding; false, and bytes as
// it was, when one is not.
bool appendPlain(std::string& bytes, std::wstring_view text);

class Output {
public:
    virtual ~Output() = default;
    virtual void write(std::wstring_view text) = 0;
    // What was written is out of the process now (before a wait, say).
    virtual void flush() {}
    // A person is watching (progress is shown only then).
    virtual bool terminal() const = 0;
    void line(std::wstring_view text) {
        write(text);
        write(L"\n");
    }
    // The line that parts make one after another, when each of its
    // characters is printable ASCII, which needs no escape and no encoding:
    // written straight as its bytes, the line never built; false, and nothing
    // written, when it is not or the output takes no such shortcut.
    virtual bool asciiLine(std::initializer_list<LinePart> parts) {
        (void)parts;
        return false;
    }
};

// One of the process's own streams (stdout or stderr). Text is kept and goes
// out a block at a time, whatever the stream is: a character device such as
// NUL is left unbuffered by the C run-time, which would make a write per
// character. What is kept goes out when the block is full, before the paired
// stream writes anything (so that the two keep their order), at a line's end
// once it has waited a while, on flush() and when the stream goes.
class StdStream final : public Output {
public:
    explicit StdStream(std::FILE* stream);
    ~StdStream() override;
    StdStream(const StdStream&) = delete;
    StdStream& operator=(const StdStream&) = delete;
    // Each of the two is flushed before the other writes.
    void pairWith(StdStream& other) {
        other_ = &other;
        other.other_ = this;
    }
    void write(std::wstring_view text) override;
    bool asciiLine(std::initializer_list<LinePart> parts) override;
    void flush() override;
    bool terminal() const override { return terminal_; }

private:
    bool pending() const;
    bool due(std::wstring_view text);  // text ends a line, and what waits has waited long enough
    bool due();                        // the same at a line's end
    std::FILE* stream_;
    bool terminal_;
    StdStream* other_ = nullptr;
#ifdef _WIN32
    std::string bytes_;  // UTF-8 not yet written
    bool crlf_;          // the stream is in text mode: a line ends in CR LF
    std::wstring wide_;  // a console's characters not yet written
#else
    // The bytes not yet written: used_ of room_, kept from one block to the
    // next and never filled before they are written over.
    char* room(size_t n);  // room for n more bytes at used_
    std::unique_ptr<char[]> block_;
    size_t used_ = 0, room_ = 0;
    std::string encoded_;  // write()'s text as UTF-8, on its way into the block
#endif
    std::chrono::steady_clock::time_point flushed_;  // the last flush
};

// Another output with the time before each line, each line handed on as it
// ends: `sortivo watch` runs for days. Text lines begin with the local time
// ("2026-12-26 09:41:30.125 "); a JSON object gets a first member
// "time" with the time in UTC ("2026-12-26T09:41:30.125Z").
class StampedOutput final : public Output {
public:
    StampedOutput(Output& inner, bool json) : inner_(inner), json_(json) {}
    void write(std::wstring_view text) override;
    bool terminal() const override { return inner_.terminal(); }
    void flush() override { inner_.flush(); }

private:
    Output& inner_;
    bool json_;
    bool lineStart_ = true;
};

// text as a JSON value that gives it back exactly: a string, quotes included;
// or, for a name that is no valid Unicode (natively bytes that are not UTF-8,
// kept as U+DC80 + byte; on Windows a lone surrogate), {"bytes":"BASE64"} of
// the name as the system holds it (natively its bytes, on Windows its UTF-16LE
// units).
std::wstring jsonString(std::wstring_view text);
void appendJsonString(std::wstring& out, std::wstring_view text);

// text for a person to read, safe on a terminal: NUL as \0, every other
// control character (C0 and DEL as \xNN, a C1 control as its UTF-8 bytes
// \xC2\xNN) and each byte that is not UTF-8 as \xNN; on Windows a lone
// surrogate as \uNNNN; everything else as it is.
std::wstring shownText(std::wstring_view text);
void appendShownText(std::wstring& out, std::wstring_view text);
// A line of text output, as shownText shows it.
void writeShownLine(Output& out, std::wstring_view line);

}  // namespace sortivo::cli
