# The executable an operator copies to a server, as Windows shows it: its
# version resource and manifest read back under Wine, and its size.
add_executable(version_info ${CMAKE_CURRENT_LIST_DIR}/helpers/version_info.cpp)
target_link_options(version_info PRIVATE -municode)
target_compile_definitions(version_info PRIVATE UNICODE _UNICODE)
target_link_libraries(version_info PRIVATE version)
add_test(NAME wine_version_resource
  COMMAND version_info ${CMAKE_BINARY_DIR}/release/korvid.exe ${PROJECT_VERSION})
set_tests_properties(wine_version_resource PROPERTIES LABELS wine TIMEOUT 300)
# Under 3 MB stripped (3,000,000 bytes): the size is a property of the build,
# the same on every run.
add_test(NAME release_size
  COMMAND ${CMAKE_COMMAND} -DFILE=${CMAKE_BINARY_DIR}/release/korvid.exe
          -DUNSTRIPPED=$<TARGET_FILE:korvid> -DLIMIT_BYTES=3000000
          -P ${CMAKE_SOURCE_DIR}/cmake/print_size.cmake)
set_tests_properties(release_size PROPERTIES LABELS wine TIMEOUT 60)
