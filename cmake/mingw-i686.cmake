set(CMAKE_SYSTEM_PROCESSOR i686)
set(SORTIVO_MINGW_TRIPLE i686-w64-mingw32)
set(SORTIVO_WINE_LIBDIR /usr/lib/i386-linux-gnu/wine/i386-windows)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
