# Runs one program and checks its exit code and, when asked, its output.
#   cmake -DPROGRAM=<path> [-DEMULATOR=<path>] [-DARGS="<args separated by spaces>"]
#         -DEXIT=<code> [-DSTDOUT=<regex>] [-DSTDERR=<regex>] [-DSTDERR_NOT=<regex>]
#         -P expect_run.cmake
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(failed FALSE)
if(NOT rc STREQUAL EXIT)
  message(SEND_ERROR "exit code ${rc}, expected ${EXIT}")
  set(failed TRUE)
endif()
if(DEFINED STDOUT AND NOT out MATCHES "${STDOUT}")
  message(SEND_ERROR "standard output does not match ${STDOUT}")
  set(failed TRUE)
endif()
if(DEFINED STDERR AND NOT err MATCHES "${STDERR}")
  message(SEND_ERROR "standard error does not match ${STDERR}")
  set(failed TRUE)
endif()
if(DEFINED STDERR_NOT AND err MATCHES "${STDERR_NOT}")
  message(SEND_ERROR "standard error matches ${STDERR_NOT}")
  set(failed TRUE)
endif()
if(failed)
  message(FATAL_ERROR "--- stdout ---\n${out}\n--- stderr ---\n${err}")
endif()
