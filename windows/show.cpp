#include "windows/show.h"

namespace sortivo::windows {

// The windows arrive with their own layouts; until then a command shows nothing.
void showOptions() {}
void showAbout() {}
void showNotice() {}

}  // namespace sortivo::windows
