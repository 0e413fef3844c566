# The executable an operator copies to a server: korvid.exe without its symbols,
# in build/<preset>/release/, its size printed after every link.
if(WIN32)
  add_custom_command(TARGET korvid POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/release
    COMMAND ${CMAKE_STRIP} --strip-all -o ${CMAKE_BINARY_DIR}/release/korvid.exe
            $<TARGET_FILE:korvid>
    COMMAND ${CMAKE_COMMAND} -DFILE=${CMAKE_BINARY_DIR}/release/korvid.exe
            -DUNSTRIPPED=$<TARGET_FILE:korvid> -P ${CMAKE_CURRENT_LIST_DIR}/print_size.cmake
    VERBATIM)
endif()
