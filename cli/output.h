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

// text as a JSON string, quotes included.
std::wstring jsonString(std::wstring_view text);

}  // namespace sortivo::cli
