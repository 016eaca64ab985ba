// Standard output and standard error of sortivo: text goes out as UTF-8, or to
// a Windows console as its own characters.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace sortivo::cli {

class Output {
public:
    virtual ~Output() = default;
    virtual void write(std::wstring_view text) = 0;
    // A person is watching (progress is shown only then).
    virtual bool terminal() const = 0;
    void line(std::wstring_view text) {
        write(text);
        write(L"\n");
    }
};

// One of the process's own streams (stdout or stderr).
class StdStream final : public Output {
public:
    explicit StdStream(std::FILE* stream);
    void write(std::wstring_view text) override;
    bool terminal() const override { return terminal_; }

private:
    std::FILE* stream_;
    bool terminal_;
#ifndef _WIN32
    std::string bytes_;  // the last text's UTF-8, its room used again
#endif
};

// text as a JSON value that gives it back exactly: a string, quotes included;
// or, for a name that is no valid Unicode (natively bytes that are not UTF-8,
// kept as U+DC80 + byte; on Windows a lone surrogate), {"bytes":"BASE64"} of
// the name as the system holds it (natively its bytes, on Windows its UTF-16LE
// units).
std::wstring jsonString(std::wstring_view text);

// text for a person to read, safe on a terminal: NUL as \0, every other
// control character (C0 and DEL as \xNN, a C1 control as its UTF-8 bytes
// \xC2\xNN) and each byte that is not UTF-8 as \xNN; on Windows a lone
// surrogate as \uNNNN; everything else as it is.
std::wstring shownText(std::wstring_view text);
void appendShownText(std::wstring& out, std::wstring_view text);
// A line of text output, as shownText shows it.
void writeShownLine(Output& out, std::wstring_view line);

}  // namespace sortivo::cli
