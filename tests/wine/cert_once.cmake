# The certificate watch in korvid.exe under Wine, with a TLS server on
# 127.0.0.1:443 and korvid-cp from the host build (see veeam_once.cmake).
set(KORVID_CP_HOST "${CMAKE_BINARY_DIR}/../host/tools/controlplane/korvid-cp"
  CACHE FILEPATH "korvid-cp from the host build, the peer of the Wine end-to-end tests")
add_test(NAME wine_cert_once
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/cert_once.sh $<TARGET_FILE:korvid> ${KORVID_CP_HOST})
set_tests_properties(wine_cert_once PROPERTIES LABELS wine TIMEOUT 600 SKIP_RETURN_CODE 77)
