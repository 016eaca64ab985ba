# The Windows builds, hardened: every object with the stack protector (its
# runtime, libssp, linked in statically, so that the programs import only
# system DLLs), and headers that ask for Windows 7, which the imports need anyway.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>)
# At the end of every link line, after the libraries that need it.
string(APPEND CMAKE_C_STANDARD_LIBRARIES " -l:libssp.a")
string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -l:libssp.a")
# The guard itself and its failure come from stack_guard.c, linked into every
# target made after this, ahead of libssp: see there why.
add_library(sortivo_stack_guard STATIC ${CMAKE_CURRENT_LIST_DIR}/../platform/win32/stack_guard.c)
target_compile_options(sortivo_stack_guard PRIVATE -fno-stack-protector)
target_link_libraries(sortivo_stack_guard PRIVATE advapi32)
link_libraries(sortivo_stack_guard)
add_link_options(-Wl,--major-os-version,6 -Wl,--minor-os-version,1
                 -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1)

# A program or DLL that is shipped: stripped after the link, its symbols kept
# beside it in NAME.debug, which debuggers find through its .gnu_debuglink.
function(sortivo_strip_shipped target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Stripping $<TARGET_FILE_NAME:${target}>, symbols in $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
endfunction()
