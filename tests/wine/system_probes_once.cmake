# korvid.exe -once under Wine in a fresh prefix of its own: the disk health and
# Windows Update checks of the report korvid-cp stored, as Wine's WMI and update
# agent really answer. korvid-cp comes from the host build, as for agent_once.
add_test(NAME wine_system_probes_once
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/system_probes_once.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:korvid> ${KORVID_CP_HOST})
set_tests_properties(wine_system_probes_once PROPERTIES LABELS wine TIMEOUT 600 SKIP_RETURN_CODE 77)
