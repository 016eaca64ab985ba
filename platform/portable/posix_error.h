// POSIX failures as the run-time's error numbers.
#pragma once

namespace sortivo::portable {

// The run-time error number of an errno value: the one mapping in the native build.
int numberFromErrno(int err);

}  // namespace sortivo::portable
