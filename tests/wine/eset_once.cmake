# The antivirus probe in korvid.exe under Wine, with ESET's threat log placed in a
# fresh prefix; korvid-cp from the host build receives the two reports.
add_test(NAME wine_eset_once
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/eset_once.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:korvid> ${KORVID_CP_HOST} ${CMAKE_SOURCE_DIR}/tests/fixtures/eset/virlog.dat)
set_tests_properties(wine_eset_once PROPERTIES LABELS wine TIMEOUT 600 SKIP_RETURN_CODE 77)
