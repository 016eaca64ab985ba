#include "cli/options.h"

namespace sortivo::cli {

std::vector<std::wstring> parseArgs(const std::vector<std::wstring>& args,
                                    const std::vector<const OptionSpec*>& options,
                                    const std::function<void(size_t, const std::wstring&)>& store) {
    std::vector<std::wstring> plain;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != L'-') {
            plain.push_back(a);  // "-" alone is an argument, as in most tools
            continue;
        }
        if (a == L"--") {
            optionsEnded = true;
            continue;
        }
        // "--name", "--name=VALUE", or a short form alone: "-x".
        const bool isLong = a[1] == L'-';
        const size_t eq = isLong ? a.find(L'=') : std::wstring::npos;
        const std::wstring name = isLong ? a.substr(2, eq == std::wstring::npos ? std::wstring::npos : eq - 2) : a;
        size_t found = options.size();
        for (size_t k = 0; k < options.size(); ++k)
            if (isLong ? name == options[k]->name : a.size() == 2 && a[1] == options[k]->letter) found = k;
        if (found == options.size()) throw UsageError(L"unknown option '" + (isLong ? L"--" + name : a) + L"'");

        const OptionSpec& spec = *options[found];
        const std::wstring shown = L"--" + std::wstring(spec.name);
        if (!spec.value) {
            if (eq != std::wstring::npos) throw UsageError(L"option '" + shown + L"' takes no value");
            store(found, {});
        } else if (eq != std::wstring::npos) {
            store(found, a.substr(eq + 1));
        } else if (i + 1 < args.size()) {
            store(found, args[++i]);
        } else {
            throw UsageError(L"option '" + shown + L"' needs a value (" + spec.value + L")");
        }
    }
    return plain;
}

}  // namespace sortivo::cli
