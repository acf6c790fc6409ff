# Runs the acl verbs of the developer tool and checks their exact output.
function(run_devtool expected_code expected_output)
  execute_process(COMMAND ${DEVTOOL} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE output)
  if(NOT code EQUAL expected_code OR NOT output STREQUAL expected_output)
    message(FATAL_ERROR "velnora-devtool ${ARGN}: exit ${code}, printed [${output}]; "
                        "expected exit ${expected_code}, [${expected_output}]")
  endif()
endfunction()

execute_process(COMMAND ${DEVTOOL} acl-keys RESULT_VARIABLE code OUTPUT_VARIABLE keys)
string(REGEX MATCHALL "[^\n]*\n" lines "${keys}")
list(LENGTH lines count)
list(GET lines 0 first)
list(GET lines 45 shell_open)
if(NOT code EQUAL 0 OR NOT count EQUAL 87 OR NOT first STREQUAL "plugin:app|identifier 1\n"
   OR NOT shell_open STREQUAL "plugin:shell|open 2\n")
  message(FATAL_ERROR "acl-keys: exit ${code}, ${count} lines:\n${keys}")
endif()

run_devtool(0 "allowed 2\n" acl "plugin:shell|open" main local)
run_devtool(0 "allowed 1\n" acl "plugin:event|listen" main local)
run_devtool(0 "allowed 0\n" acl get_library main local)
run_devtool(1 "Command plugin:dialog|message not allowed by ACL\n" acl "plugin:dialog|message" main local)
run_devtool(1 "Command plugin:event|listen not allowed by ACL\n" acl "plugin:event|listen" main remote)
run_devtool(1 "Command plugin:event|listen not allowed by ACL\n" acl "plugin:event|listen" Main local)
run_devtool(2 "" acl "plugin:event|listen" main nowhere)
