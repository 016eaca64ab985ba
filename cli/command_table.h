// The command table of sortivo: each command's words, texts and options, the
// options bound to the fields of the command's options struct. The command
// line is parsed through it (cli.cpp), and --help, the man page, the shell
// completions and README's usage are written from it (cli.cpp, docs.cpp).
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace sortivo::cli {

struct Context;

// What the command line gives a command: its own options, and those that
// every command takes.
template <class S>
struct Given {
    S options;
    std::optional<std::wstring> rules;  // --rules FILE
    bool help = false;                  // --help, -h
};

// The help of --rules, the one option that every command reads alike.
extern const wchar_t* const kRulesHelp;

// The options that every command takes after its own.
template <class S>
std::vector<Field<Given<S>>> commonOptions() {
    return {text(L"rules", L"FILE", kRulesHelp, &Given<S>::rules),
            flag(L"help", L"show this help (also -h)", &Given<S>::help).withLetter(L'h')};
}

// A command line read for one command: what every command takes, and the
// command's body with its own options bound.
struct Invocation {
    bool help = false;
    std::optional<std::wstring> rules;
    std::vector<std::wstring> args;
    std::function<int(Context&)> run;
};

struct Command {
    using Args = std::vector<std::wstring>;

    // S: the command's options struct, each option bound to a field of it;
    // body gets it as given and the arguments (minArgs..maxArgs of them).
    template <class S>
    Command(const wchar_t* name, const wchar_t* args, const wchar_t* summary, const wchar_t* description,
            const std::vector<Field<S>>& own, size_t minArgs, size_t maxArgs, std::vector<const wchar_t*> examples,
            int (*body)(Context&, const S&, const Args&))
        : name(name),
          args(args),
          summary(summary),
          description(description),
          minArgs(minArgs),
          maxArgs(maxArgs),
          examples(std::move(examples)) {
        const auto fields =
            std::make_shared<const std::vector<Field<Given<S>>>>(within(&Given<S>::options, own) + commonOptions<S>());
        for (const OptionSpec& o : *fields) options.push_back(o);
        read = [fields, body](const Args& words) {
            Given<S> given;
            Invocation i;
            i.args = parseArgs(words, *fields, given);
            i.help = given.help;
            i.rules = given.rules;
            i.run = [body, o = std::move(given.options), a = i.args](Context& c) { return body(c, o, a); };
            return i;
        };
    }

    const wchar_t* name;  // "run", "rules list"
    const wchar_t* args;  // as the usage line shows them
    const wchar_t* summary;
    const wchar_t* description;
    std::vector<OptionSpec> options;  // its own, then --rules and --help: as --help lists them
    size_t minArgs;
    size_t maxArgs;
    std::vector<const wchar_t*> examples;
    // The words after the command's own, read through its options; throws
    // UsageError for a mistake in them.
    std::function<Invocation(const Args&)> read;
};

const std::vector<Command>& commands();
// The options of sortivo itself, before any command: --help and --version.
const std::vector<OptionSpec>& programOptions();
// Text cut into lines of at most width characters at its spaces, each begun
// with indent spaces: the help's paragraphs.
std::wstring wrap(const std::wstring& text, size_t indent, size_t width = 79);
// Whether word is the option o, in its long or its short form.
bool isOption(const std::wstring& word, const OptionSpec& o);

}  // namespace sortivo::cli
