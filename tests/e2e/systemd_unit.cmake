# The printed systemd unit, run as its unprivileged account with the state
# folder systemd gives it, against korvid-cp (needs root; skipped otherwise).
add_test(NAME e2e_systemd_unit COMMAND ${CMAKE_CURRENT_LIST_DIR}/scripts/systemd_unit.sh
  $<TARGET_FILE:korvid> $<TARGET_FILE:korvid-cp>)
set_tests_properties(e2e_systemd_unit PROPERTIES LABELS e2e TIMEOUT 300 SKIP_RETURN_CODE 77)
