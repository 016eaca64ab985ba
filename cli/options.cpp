#include "cli/options.h"

namespace sortivo::cli {

std::optional<std::wstring> Parsed::value(const std::wstring& name) const {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

Parsed parseArgs(const std::vector<std::wstring>& args, const std::vector<OptionSpec>& options, size_t minArgs,
                 size_t maxArgs) {
    Parsed parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != L'-') {
            parsed.args.push_back(a);  // "-" alone is an argument, as in most tools
            continue;
        }
        if (a == L"--") {
            optionsEnded = true;
            continue;
        }
        if (a == L"-h" || a == L"--help") {
            parsed.help = true;
            continue;
        }
        if (a[1] != L'-') throw UsageError(L"unknown option '" + a + L"'");

        const size_t eq = a.find(L'=');
        const std::wstring name = a.substr(2, eq == std::wstring::npos ? std::wstring::npos : eq - 2);
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& o : options)
            if (name == o.name) spec = &o;
        if (!spec) throw UsageError(L"unknown option '--" + name + L"'");

        if (!spec->value) {
            if (eq != std::wstring::npos) throw UsageError(L"option '--" + name + L"' takes no value");
            parsed.switches.insert(name);
        } else if (eq != std::wstring::npos) {
            parsed.values[name] = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            parsed.values[name] = args[++i];
        } else {
            throw UsageError(L"option '--" + name + L"' needs a value (" + spec->value + L")");
        }
    }
    if (parsed.help) return parsed;  // help is asked for; what else is there does not matter
    if (parsed.args.size() < minArgs) throw UsageError(L"too few arguments");
    if (parsed.args.size() > maxArgs) throw UsageError(L"unexpected argument '" + parsed.args[maxArgs] + L"'");
    return parsed;
}

}  // namespace sortivo::cli
