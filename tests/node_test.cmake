# One `node --test` file as one CTest test: node_test(NAME name FILE file.js);
# the caller sets its other properties. node exits 0 when a case skipped itself, so the TAP
# summary's skip count marks the whole file skipped in CTest instead of
# passed, and scripts/run-ctest.sh fails a run in which anything was skipped.
find_program(NODE_EXECUTABLE node REQUIRED)
function(node_test)
  cmake_parse_arguments(arg "" "NAME;FILE" "" ${ARGN})
  add_test(NAME ${arg_NAME} COMMAND ${NODE_EXECUTABLE} --test --test-reporter=tap ${arg_FILE}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${arg_NAME} PROPERTIES SKIP_REGULAR_EXPRESSION "# skipped [1-9]")
endfunction()
