#include "platform/portable/posix_error.h"

#include <cerrno>

#include "errors/error.h"

namespace sortivo::portable {

int numberFromErrno(int err) {
    switch (err) {
    case ENOENT: return errFileNotFound;
    case ENOTDIR: return errPathNotFound;
    case EEXIST: return errFileAlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS: return errPermissionDenied;
    case EISDIR:
    case EBUSY: return errPathFileAccess;
    case ENOSPC: return errDiskFull;
    case EMFILE:
    case ENFILE: return errTooManyFiles;
    case ENXIO:
    case ENODEV: return errDeviceUnavailable;
    case ENOMEM: return errOutOfMemory;
    case EXDEV: return errRenameAcrossDrives;
    case ENAMETOOLONG:
    case EINVAL: return errBadFileNameOrNumber;
    default: return errDeviceIO;
    }
}

}  // namespace sortivo::portable
