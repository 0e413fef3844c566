# korvid.exe -once under Wine against korvid-cp on loopback: enrolment and one
# signed report through WinHTTP, trusting korvid-cp's certificate as an extra CA.
# korvid-cp is a Linux program, taken from the host build (scripts/test.sh builds
# the host preset first); without it the test is skipped.
set(KORVID_CP_HOST "${CMAKE_BINARY_DIR}/../host/tools/controlplane/korvid-cp"
  CACHE FILEPATH "korvid-cp from the host build, the peer of the Wine end-to-end test")
add_test(NAME wine_agent_once
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/agent_once.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:korvid> ${KORVID_CP_HOST})
set_tests_properties(wine_agent_once PROPERTIES LABELS wine TIMEOUT 300 SKIP_RETURN_CODE 77)
