# The certificate reading (Schannel) under Wine against TLS servers on the host.
find_program(KORVID_PYTHON3 python3)
if(KORVID_PYTHON3)
  add_test(NAME cert_servers_under_wine
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/cert_servers.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
            $<TARGET_FILE:korvid_unit_tests>)
  set_tests_properties(cert_servers_under_wine PROPERTIES LABELS wine TIMEOUT 300)
endif()
