// The command table that --help is printed from, for the programs that make
// the man page and the shell completions from it (cli/docs.cpp): read-only.
#pragma once
#include <cstddef>
#include <vector>

#include "cli/options.h"

namespace sortivo::cli {

struct Context;

struct Command {
    const wchar_t* name;  // "run", "rules list"
    const wchar_t* args;  // as the usage line shows them
    const wchar_t* summary;
    const wchar_t* description;
    std::vector<OptionSpec> options;  // --rules and --help are added to every command
    size_t minArgs;
    size_t maxArgs;
    std::vector<const wchar_t*> examples;
    int (*body)(Context&, const Parsed&);
};

const std::vector<Command>& commands();
// A command's options as it takes them: its own and --rules (--help aside).
std::vector<OptionSpec> optionsOf(const Command& c);

}  // namespace sortivo::cli
