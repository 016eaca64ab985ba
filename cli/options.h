// The options of sortivo's commands, each bound to a typed field of its
// command's options struct, as git's OPT_BOOL binds a variable and ripgrep a
// flag to a field: the one parser reads the command line through these
// entries, and --help, the man page, the completions and README's usage are
// written from the same ones, so a misspelt option name does not compile. The
// habits are git's and ripgrep's: options and arguments in any order,
// "--opt VALUE" or "--opt=VALUE", "-x VALUE" for an option with a short form,
// "--" ends the options, and a mistake is a usage error (exit 2).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sortivo::cli {

// A mistake in the command line. The message is a sentence without "sortivo: ".
class UsageError : public std::exception {
public:
    explicit UsageError(std::wstring message) : message_(std::move(message)) {}
    const std::wstring& message() const { return message_; }
    const char* what() const noexcept override { return "usage error"; }

private:
    std::wstring message_;
};

// An option as the command line, --help and the completions show it.
struct OptionSpec {
    const wchar_t* name;             // without the leading "--"
    const wchar_t* value = nullptr;  // the value's placeholder ("FILE"); nullptr for a switch
    const wchar_t* help = L"";
    std::vector<std::wstring> choices;  // the words it takes, when they are few
    wchar_t letter = 0;                 // its short form, "-h"; 0 for none
};

// An option bound to a field of S: store takes the value given (empty for a
// switch) into the field, or throws UsageError for a value it does not take.
// Made by flag(), number(), text(), choice() and list() below.
template <class S>
struct Field : OptionSpec {
    std::function<void(S&, const std::wstring&)> store;

    Field withLetter(wchar_t l) && {
        letter = l;
        return std::move(*this);
    }
};

// A switch: given, it sets the field to `to` ("--no-initial" sets false).
template <class S>
Field<S> flag(const wchar_t* name, const wchar_t* help, bool S::*field, bool to = true) {
    return {{name, nullptr, help, {}, 0}, [field, to](S& s, const std::wstring&) { s.*field = to; }};
}

// A whole number from min to max; unit names what it counts in the message
// of a value out of range ("milliseconds").
template <class S, class N>
Field<S> number(const wchar_t* name, const wchar_t* value, const wchar_t* help, N S::*field, N min, N max,
                const wchar_t* unit) {
    return {{name, value, help, {}, 0}, [=](S& s, const std::wstring& v) {
                size_t used = 0;
                long long n = 0;
                try {
                    n = std::stoll(v, &used);
                } catch (const std::exception&) {
                    used = 0;
                }
                if (v.empty() || used != v.size() || n < min || n > max)
                    throw UsageError(L"'--" + std::wstring(name) + L"' is a number of " + unit + L" from " +
                                     std::to_wstring(min) + L" to " + std::to_wstring(max) + L", not '" + v + L"'");
                s.*field = static_cast<N>(n);
            }};
}

// Any text; the last one given counts.
template <class S>
Field<S> text(const wchar_t* name, const wchar_t* value, const wchar_t* help, std::optional<std::wstring> S::*field) {
    return {{name, value, help, {}, 0}, [field](S& s, const std::wstring& v) { s.*field = v; }};
}

// Each one given, in order.
template <class S>
Field<S> list(const wchar_t* name, const wchar_t* value, const wchar_t* help, std::vector<std::wstring> S::*field) {
    return {{name, value, help, {}, 0}, [field](S& s, const std::wstring& v) { (s.*field).push_back(v); }};
}

// One of a few words, each standing for a value of the field.
template <class S, class E>
Field<S> choice(const wchar_t* name, const wchar_t* value, const wchar_t* help, E S::*field,
                std::vector<std::pair<const wchar_t*, E>> words) {
    std::vector<std::wstring> names;
    for (const auto& w : words) names.emplace_back(w.first);
    return {{name, value, help, names, 0}, [name, field, words, names](S& s, const std::wstring& v) {
                for (const auto& w : words)
                    if (v == w.first) {
                        s.*field = w.second;
                        return;
                    }
                std::wstring these;
                for (size_t i = 0; i < names.size(); ++i)
                    these += (i == 0 ? L"" : i + 1 == names.size() ? L" or " : L", ") + names[i];
                throw UsageError(L"'--" + std::wstring(name) + L"' is " + these + L", not '" + v + L"'");
            }};
}

// The fields of an inner struct as fields of the struct that holds it, so
// that commands sharing options share their entries.
template <class Outer, class Inner>
std::vector<Field<Outer>> within(Inner Outer::*member, const std::vector<Field<Inner>>& fields) {
    std::vector<Field<Outer>> out;
    for (const Field<Inner>& f : fields)
        out.push_back({f, [member, store = f.store](Outer& o, const std::wstring& v) { store(o.*member, v); }});
    return out;
}

template <class S>
std::vector<Field<S>> operator+(std::vector<Field<S>> a, const std::vector<Field<S>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reads args against options into s: each option into its field, every
// other word into the arguments returned, in order. Throws UsageError for an
// unknown option, a missing or unwanted value, or a value that the option
// does not take.
template <class S>
std::vector<std::wstring> parseArgs(const std::vector<std::wstring>& args, const std::vector<Field<S>>& options, S& s);

// The parser behind parseArgs, on the options' specs; store(i, value) takes
// the value of options[i].
std::vector<std::wstring> parseArgs(const std::vector<std::wstring>& args,
                                    const std::vector<const OptionSpec*>& options,
                                    const std::function<void(size_t, const std::wstring&)>& store);

template <class S>
std::vector<std::wstring> parseArgs(const std::vector<std::wstring>& args, const std::vector<Field<S>>& options, S& s) {
    std::vector<const OptionSpec*> specs;
    for (const Field<S>& f : options) specs.push_back(&f);
    return parseArgs(args, specs, [&](size_t i, const std::wstring& v) { options[i].store(s, v); });
}

}  // namespace sortivo::cli
