// The system's lower-casing as the tool and the plug-in use it: the fold that
// spares ASCII the system's call gives the system's own text, every character
// of the ANSI code page alone, between ASCII letters and all together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"

namespace {

TEST(Text, LowerCaseIntoReusedRoomIsTheSystems) {
    std::wstring all, room = L"LEFT OVER FROM BEFORE";
    for (int b = 1; b < 256; ++b) all += sortivo::fromAnsi(std::string(1, static_cast<char>(b)));
    std::vector<std::wstring> texts{L"", all, all.substr(0, 127), L"Received_00001_K01.DAT"};
    for (wchar_t c : all) texts.insert(texts.end(), {std::wstring(1, c), L"aZ" + std::wstring(1, c) + L"Qz"});
    for (const std::wstring& t : texts) {
        sortivo::lowerCaseInto(room, t);
        EXPECT_EQ(room, sortivo::lowerCase(t)) << static_cast<uint32_t>(t.empty() ? 0 : t[t.size() / 2]);
    }
}

}  // namespace
