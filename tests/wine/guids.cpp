// Defines the identifiers that the type library's header declares.
#include <windows.h>

#include <initguid.h>

#include "Sortivo_h.h"
