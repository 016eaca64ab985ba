// sortivo's entry point, apart from the process's own start in main.cpp.
#pragma once
#include <string>
#include <vector>

#include "cli/output.h"
#include "runtime/platform.h"

namespace sortivo::cli {

// args: the command line without the program's name. Returns the exit code.
int sortivoMain(const std::vector<std::wstring>& args, Platform& platform, Output& out, Output& err);

}  // namespace sortivo::cli
