#include "platform/files.h"

namespace sortivo {

Error refusedLink(const std::wstring& path) {
    return Error(errPathFileAccess, std::wstring(standardDescription(errPathFileAccess)) + L": " + path +
                                        L" is a link or has another name, so it is not written through");
}

}  // namespace sortivo
