# The WinHTTP client against a local HTTPS server (Python) under Wine.
find_program(KORVID_PYTHON3 python3)
if(KORVID_PYTHON3)
  add_test(NAME winhttp_under_wine
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/http_winhttp.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
            $<TARGET_FILE:korvid_unit_tests>)
  set_tests_properties(winhttp_under_wine PROPERTIES LABELS wine TIMEOUT 300)
endif()
