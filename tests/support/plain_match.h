// The organise run's test of a rule in its plain form: both texts lower-cased,
// then a substring search. The run's quick test (organise/match.h) must agree
// with it; the native tests and the fuzz target check that.
#pragma once
#include <string>

#include "platform/system.h"

namespace sortivo::test {

inline bool ruleMatches(const std::wstring& path, const std::wstring& fileContains) {
    return lowerCase(path).find(lowerCase(fileContains)) != std::wstring::npos;
}

}  // namespace sortivo::test
