# Runs velnora-acl-codegen on small declarations: faulty ones must fail the build with a
# message naming the fault, a sound one must produce both sources.
set(good_grant [=[{"windows": ["main"], "permissions": ["a:default"]}]=])

function(expect_generation name catalogue grant expected_code expected_text)
  set(folder ${WORK}/${name})
  file(REMOVE_RECURSE ${folder})
  file(WRITE ${folder}/catalogue.json "${catalogue}")
  file(WRITE ${folder}/grant.json "${grant}")
  execute_process(COMMAND ${CODEGEN} ${folder}/catalogue.json ${folder}/grant.json ${folder}/out
                  RESULT_VARIABLE code ERROR_VARIABLE errors)
  string(FIND "${errors}" "${expected_text}" found)
  if(NOT code EQUAL expected_code OR found EQUAL -1)
    message(FATAL_ERROR "${name}: exit ${code}, stderr [${errors}]; expected exit "
                        "${expected_code} and a message with [${expected_text}]")
  endif()
endfunction()

expect_generation(sound [=[{"a": {"default": ["allow-x"], "commands": ["x"]}}]=] "${good_grant}"
                  0 "")
file(READ ${WORK}/sound/out/builtin_catalogue.cpp catalogue_code)
file(READ ${WORK}/sound/out/main_window_grant.cpp grant_code)
string(FIND "${catalogue_code}" "\"deny-x\"" deny_found)
string(FIND "${grant_code}" "\"plugin:a|x\"" key_found)
if(deny_found EQUAL -1 OR key_found EQUAL -1)
  message(FATAL_ERROR "generated sources lack deny-x or plugin:a|x:\n${catalogue_code}\n${grant_code}")
endif()

expect_generation(unknown_member [=[{"a": {"default": ["allow-y"], "commands": ["x"]}}]=]
                  "${good_grant}" 1 "unknown permission a:allow-y")
expect_generation(duplicate_manifest [=[{"a": {"commands": ["x"]}, "a": {"commands": []}}]=]
                  "${good_grant}" 1 "duplicate key \"a\"")
expect_generation(
  identifier_taken
  [=[{"a": {"default": [], "commands": ["x"], "permissions": [{"identifier": "allow-x"}]}}]=]
  "${good_grant}" 1 "permission \"allow-x\" declared twice")
expect_generation(misspelt_field [=[{"a": {"default": [], "comands": ["x"]}}]=] "${good_grant}" 1
                  "unknown field \"comands\"")
expect_generation(
  version_zero
  [=[{"a": {"default": [], "permissions": [{"identifier": "p", "version": 0}]}}]=]
  "${good_grant}" 1 "above 0")
expect_generation(command_with_bar [=[{"a": {"default": [], "commands": ["x|y"]}}]=]
                  "${good_grant}" 1 "bad command name")
expect_generation(ungranted_name [=[{"a": {"default": [], "commands": ["x"]}}]=]
                  [=[{"windows": ["main"], "permissions": ["a:allow-z"]}]=] 1
                  "unknown permission a:allow-z")
expect_generation(not_json [=[{"a": ]=] "${good_grant}" 1 "not valid JSON")
