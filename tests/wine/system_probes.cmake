# korvid.exe -once under Wine in a prefix of its own, read back from korvid-cp:
# the disk, uptime, pending-reboot and services probes on Wine's real system,
# with a pending reboot and stopped services set up in the prefix the way a
# machine would have them. Skipped without korvid-cp from the host build.
add_test(NAME wine_system_probes
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/system_probes.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:korvid> ${KORVID_CP_HOST})
set_tests_properties(wine_system_probes PROPERTIES LABELS wine TIMEOUT 600 SKIP_RETURN_CODE 77)
