// One error type for the whole plug-in: a run-time error number with its
// description, or a foreign HRESULT passed through unchanged. Every room throws
// it, the platform's implementations too, so it sits beneath them all and calls
// nothing: each implementation maps its own system's codes to these numbers
// (platform/win32/win32_error.h, platform/portable/posix_error.h).
#pragma once
#include <cstdint>
#include <exception>
#include <string>

namespace sortivo {

// The run-time's numbered errors that this code raises itself.
enum ErrNo : int {
    errInvalidCall = 5,
    errOverflow = 6,
    errOutOfMemory = 7,
    errSubscript = 9,
    errTypeMismatch = 13,
    errBadFileNameOrNumber = 52,
    errFileNotFound = 53,
    errBadFileMode = 54,
    errFileAlreadyOpen = 55,
    errInternal = 51,
    errDeviceIO = 57,
    errFileAlreadyExists = 58,
    errBadRecordLength = 59,
    errDiskFull = 61,
    errInputPastEnd = 62,
    errBadRecordNumber = 63,
    errTooManyFiles = 67,
    errDeviceUnavailable = 68,
    errPermissionDenied = 70,
    errDiskNotReady = 71,
    errRenameAcrossDrives = 74,
    errPathFileAccess = 75,
    errPathNotFound = 76,
    errInvalidFileFormat = 321,
    errObjectNotSet = 91,
    errObjectRequired = 424,
    errCantCreateObject = 429,
    errNoSuchMember = 438,
    errUnsupportedAction = 445,
};

// HRESULT of run-time error N at the automation boundary.
constexpr int32_t hresultOfNumber(int number) {
    return static_cast<int32_t>(0x800A0000u + static_cast<uint32_t>(number & 0xFFFF));
}

// The standard description of a run-time error number ("Application-defined
// or object-defined error" for numbers without one).
const wchar_t* standardDescription(int number);

class Error : public std::exception {
public:
    // Run-time error N with its standard description.
    explicit Error(int number);
    Error(int number, std::wstring description);
    // An HRESULT from a platform object, kept as it came.
    static Error foreign(int32_t hresult, std::wstring description, std::wstring source = {});

    int32_t hresult() const { return hresult_; }
    // The run-time number; 0 for a foreign HRESULT outside 0x800A0000..0x800AFFFF.
    int number() const;
    const std::wstring& description() const { return description_; }
    const std::wstring& source() const { return source_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Error(int32_t hresult, std::wstring description, std::wstring source, int);
    int32_t hresult_;
    std::wstring description_;
    std::wstring source_;
    std::string what_;
};

// The Error of whatever a step threw: an Error as it is, a failed allocation as
// error 7, anything else as error 51.
Error errorOf(std::exception_ptr failure);

}  // namespace sortivo
