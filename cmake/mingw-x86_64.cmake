set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SORTIVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(SORTIVO_WINE_LIBDIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
