# The real korvid binary's command line: what an operator sees first.
set(KORVID_EXPECT_RUN ${CMAKE_CURRENT_LIST_DIR}/scripts/expect_run.cmake)

add_test(NAME e2e_cli_version COMMAND korvid -version)
set_tests_properties(e2e_cli_version PROPERTIES LABELS e2e
  PASS_REGULAR_EXPRESSION "^korvid 0\\.6\\.0 \\(windows/amd64\\)\n$")

add_test(NAME e2e_cli_help COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:korvid> -DARGS=-h
  -DEXIT=0 "-DSTDERR=^Usage of korvid:\n  -apache-max-workers int\n" -P ${KORVID_EXPECT_RUN})
set_tests_properties(e2e_cli_help PROPERTIES LABELS e2e)

add_test(NAME e2e_cli_unknown_flag COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:korvid>
  -DARGS=-nope -DEXIT=2 "-DSTDERR=^flag provided but not defined: -nope\nUsage of korvid:\n"
  -P ${KORVID_EXPECT_RUN})
set_tests_properties(e2e_cli_unknown_flag PROPERTIES LABELS e2e)

# No key anywhere: the fleet key file is looked for under a ProgramData that
# holds none.
add_test(NAME e2e_cli_missing_key COMMAND ${CMAKE_COMMAND} -E env
  ProgramData=${CMAKE_CURRENT_BINARY_DIR}/e2e-empty-programdata
  ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:korvid> -DEXIT=2
  "-DSTDERR=^clé de parc manquante \\(-key KST-…\\)\n" -P ${KORVID_EXPECT_RUN})
set_tests_properties(e2e_cli_missing_key PROPERTIES LABELS e2e)

# The Windows service commands refuse on Linux and point to the unit template.
foreach(cmd install remove update)
  add_test(NAME e2e_cli_${cmd}_refused_on_linux COMMAND ${CMAKE_COMMAND}
    -DPROGRAM=$<TARGET_FILE:korvid> "-DARGS=${cmd} -key KST-x" -DEXIT=2
    "-DSTDERR=^${cmd} manages the Windows service only; on this system run korvid under systemd \\(korvid -systemd prints a unit\\)\n$"
    -P ${KORVID_EXPECT_RUN})
  set_tests_properties(e2e_cli_${cmd}_refused_on_linux PROPERTIES LABELS e2e)
endforeach()

# The fleet key and the signed reports never leave the machine in clear: plain
# http only towards the machine itself.
add_test(NAME e2e_cli_plain_http_url_refused COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:korvid>
  "-DARGS=-key KST-x -url http://cp.example/api/v1/report" -DEXIT=2
  "-DSTDERR=^-url http://cp.example/api/v1/report : http en clair refusé hors de cette machine \\(la clé de parc et les rapports passeraient en clair\\) ; utiliser https://\n$"
  -P ${KORVID_EXPECT_RUN})
set_tests_properties(e2e_cli_plain_http_url_refused PROPERTIES LABELS e2e)

# A proxy password shows nowhere: neither in the errors nor in the log lines.
# The https proxy is refused for its scheme by an error that names it (as
# user:***@); the http one cannot be reached.
set(proxy_run_dir ${CMAKE_CURRENT_BINARY_DIR}/e2e-proxy-password)
foreach(scheme https http)
  if(scheme STREQUAL "https")
    set(shown "envoi du rapport en échec.*agent:\\*\\*\\*@127\\.0\\.0\\.1:9")
  else()
    set(shown "envoi du rapport en échec")
  endif()
  add_test(NAME e2e_cli_proxy_password_hidden_${scheme} COMMAND ${CMAKE_COMMAND} -E env
    HTTPS_PROXY=${scheme}://agent:s3cret-pw@127.0.0.1:9 ProgramData=${proxy_run_dir}/${scheme}
    ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:korvid>
    "-DARGS=-once -timeout 2s -key KST-x -url https://cp.invalid.example/api/v1/report -identity ${proxy_run_dir}/${scheme}/identity"
    -DEXIT=1 "-DSTDERR=${shown}" -DSTDERR_NOT=s3cret -P ${KORVID_EXPECT_RUN})
  set_tests_properties(e2e_cli_proxy_password_hidden_${scheme} PROPERTIES LABELS e2e)
endforeach()
