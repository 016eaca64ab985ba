/*
 * Turns a run-time error number, a foreign HRESULT or a caught exception into one Error value. A
 * number picks its text from the table and is packed into an HRESULT, the only form in which the
 * code is stored; number() unpacks it again on demand. Every constructor ends in the private one,
 * which also prepares the narrow text for what().
 */
#include "errors/error.h"

#include <cstdio>
#include <new>

namespace sortivo {

namespace {
struct Described {
    int number;
    const wchar_t* text;
};
// The run-time's standard texts; nothing else in the code invents one.
constexpr Described kDescriptions[] = {
    {3, L"Return without GoSub"},
    {5, L"Invalid procedure call or argument"},
    {6, L"Overflow"},
    {7, L"Out of memory"},
    {9, L"Subscript out of range"},
    {10, L"This array is fixed or temporarily locked"},
    {11, L"Division by zero"},
    {13, L"Type mismatch"},
    {14, L"Out of string space"},
    {28, L"Out of stack space"},
    {35, L"Sub or Function not defined"},
    {48, L"Error in loading DLL"},
    {51, L"Internal error"},
    {52, L"Bad file name or number"},
    {53, L"File not found"},
    {54, L"Bad file mode"},
    {55, L"File already open"},
    {57, L"Device I/O error"},
    {58, L"File already exists"},
    {59, L"Bad record length"},
    {61, L"Disk full"},
    {62, L"Input past end of file"},
    {63, L"Bad record number"},
    {67, L"Too many files"},
    {68, L"Device unavailable"},
    {70, L"Permission denied"},
    {71, L"Disk not ready"},
    {74, L"Can't rename with different drive"},
    {75, L"Path/File access error"},
    {76, L"Path not found"},
    {91, L"Object variable or With block variable not set"},
    {321, L"Invalid file format"},
    {424, L"Object required"},
    {429, L"ActiveX component can't create object"},
    {438, L"Object doesn't support this property or method"},
    {445, L"Object doesn't support this action"},
};

// Keeps printable ASCII and puts '?' for any other unit, line breaks included; description_ still
// holds the full text.
std::string narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return s;
}
}  // namespace

const wchar_t* standardDescription(int number) {
    for (const auto& d : kDescriptions)
        if (d.number == number) return d.text;
    // Never null, so the constructor below can build a wstring from the result directly.
    return L"Application-defined or object-defined error";
}

Error::Error(int number) : Error(number, standardDescription(number)) {}

// The last argument is unused and only selects the private constructor. Packing keeps the low 16
// bits of the number.
Error::Error(int number, std::wstring description) : Error(hresultOfNumber(number), std::move(description), {}, 0) {}

Error::Error(int32_t hresult, std::wstring description, std::wstring source, int)
    : hresult_(hresult), description_(std::move(description)), source_(std::move(source)) {
    char head[32];
    // number() reads hresult_, already set by the initialiser list. Error 53 gives "error 53
    // (0x800A0035): ", and even 65535 fits the buffer.
    std::snprintf(head, sizeof head, "error %d (0x%08X): ", number(), static_cast<unsigned>(hresult_));
    what_ = head + narrow(description_);
}

Error Error::foreign(int32_t hresult, std::wstring description, std::wstring source) {
    return Error(hresult, std::move(description), std::move(source), 0);
}

int Error::number() const {
    const auto hr = static_cast<uint32_t>(hresult_);
    // 0x800A0035 has the matching upper half, so its lower half 0x35 gives 53; 0x80070005 gives 0.
    return (hr & 0xFFFF0000u) == 0x800A0000u ? static_cast<int>(hr & 0xFFFFu) : 0;
}

// The pointer must not be null, as rethrowing needs an exception to throw.
Error errorOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return Error(errOutOfMemory);
    } catch (...) {
        // The original exception's own message is dropped here.
        return Error(errInternal);
    }
}

}  // namespace sortivo
