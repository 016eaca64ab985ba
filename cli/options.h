// The one argument parser of sortivo, in the habits of git and ripgrep: options
// and arguments in any order, "--opt VALUE" or "--opt=VALUE", "--" ends the
// options, and a mistake is a usage error (exit 2).
#pragma once
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace sortivo::cli {

struct OptionSpec {
    const wchar_t* name;   // without the leading "--"
    const wchar_t* value;  // the value's placeholder ("FILE"); nullptr for a switch
    const wchar_t* help;
    const wchar_t* const* choices = nullptr;  // the values it takes, when they are few; ends with nullptr
};

// A mistake in the command line. The message is a sentence without "sortivo: ".
class UsageError : public std::exception {
public:
    explicit UsageError(std::wstring message) : message_(std::move(message)) {}
    const std::wstring& message() const { return message_; }
    const char* what() const noexcept override { return "usage error"; }

private:
    std::wstring message_;
};

struct Parsed {
    std::map<std::wstring, std::wstring> values;  // options with a value; the last one given counts
    std::set<std::wstring> switches;
    std::vector<std::wstring> args;
    bool help = false;  // --help or -h

    bool has(const std::wstring& name) const { return switches.count(name) != 0; }
    std::optional<std::wstring> value(const std::wstring& name) const;
};

// Parses args (everything after the command's own words) against the options
// the command takes. Throws UsageError for an unknown option, a missing or
// unwanted value, or a number of arguments outside minArgs..maxArgs.
Parsed parseArgs(const std::vector<std::wstring>& args, const std::vector<OptionSpec>& options, size_t minArgs,
                 size_t maxArgs);

}  // namespace sortivo::cli
