// The one error type: what a thrown failure becomes, and the numbers it carries.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "errors/error.h"
#include "platform/portable/posix_error.h"

namespace sortivo {
namespace {

// Every case wraps one thrown value in an exception_ptr and checks the number, HRESULT and
// description that errorOf gives back. An Error keeps its own number and text, so 76 comes out
// with "C:\x" and not a standard wording; bad_alloc becomes 7, and the rest, even a thrown int,
// become 51.
TEST(ErrorOf, ThrownFailuresBecomeTheirRunTimeError) {
    const struct {
        const char* what;
        std::exception_ptr thrown;
        int number;
        const wchar_t* description;
    } cases[] = {
        {"an Error", std::make_exception_ptr(Error(errFileAlreadyOpen)), 55, L"File already open"},
        {"an Error with its own text", std::make_exception_ptr(Error(errPathNotFound, L"C:\\x")), 76, L"C:\\x"},
        {"a failed allocation", std::make_exception_ptr(std::bad_alloc()), 7, L"Out of memory"},
        {"any other exception", std::make_exception_ptr(std::runtime_error("x")), 51, L"Internal error"},
        {"not an exception at all", std::make_exception_ptr(42), 51, L"Internal error"},
    };
    for (const auto& c : cases) {
        const Error e = errorOf(c.thrown);
        EXPECT_EQ(c.number, e.number()) << c.what;
        // The HRESULT follows from the number alone; an error's own text does not change it.
        EXPECT_EQ(hresultOfNumber(c.number), e.hresult()) << c.what;
        EXPECT_EQ(std::wstring(c.description), e.description()) << c.what;
    }
    // A foreign error has no run-time number, so number() is 0 while its HRESULT passes through
    // errorOf unchanged.
    const Error foreign = errorOf(std::make_exception_ptr(Error::foreign(static_cast<int32_t>(0x80070005), L"denied")));
    EXPECT_EQ(0, foreign.number());
    EXPECT_EQ(static_cast<int32_t>(0x80070005), foreign.hresult());
}

TEST(ErrNo, NamedNumbersCarryTheirStandardDescriptions) {
    EXPECT_STREQ(L"Internal error", standardDescription(errInternal));
    EXPECT_STREQ(L"Can't rename with different drive", standardDescription(errRenameAcrossDrives));
    EXPECT_STREQ(L"Object variable or With block variable not set", standardDescription(errObjectNotSet));
    // EXDEV is what rename reports between two file systems.
    EXPECT_EQ(errRenameAcrossDrives, portable::numberFromErrno(EXDEV));
}

}  // namespace
}  // namespace sortivo
