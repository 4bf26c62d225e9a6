# Runs TOOL with ARGS (a list) and passes when it fails (a non-zero exit status) and its standard
# error holds EXPECT (a regular expression).
execute_process(COMMAND ${TOOL} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "expected a failure, got exit status 0\nstdout: ${out}\nstderr: ${err}")
endif()
if(NOT err MATCHES "${EXPECT}")
  message(FATAL_ERROR "standard error does not match \"${EXPECT}\":\n${err}")
endif()
