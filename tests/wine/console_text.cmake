# korvid.exe's French texts as a console shows them (install, reset, remove,
# the missing-key message) and as UTF-8 bytes when redirected, under Wine.
add_executable(console_capture ${CMAKE_CURRENT_LIST_DIR}/helpers/console_capture.cpp)
target_link_options(console_capture PRIVATE -municode)
target_compile_definitions(console_capture PRIVATE UNICODE _UNICODE)
add_test(NAME wine_console_text
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/console_text.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:korvid> $<TARGET_FILE:console_capture>)
set_tests_properties(wine_console_text PROPERTIES LABELS wine TIMEOUT 600)
