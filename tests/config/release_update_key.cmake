# A release build without an update key fails to configure, unless it is
# asked for; asked for, it configures. Run with -P, given
# SOURCE (the project) and WORK (a scratch folder).
function(configure name expect_ok)
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -G Ninja -DCMAKE_BUILD_TYPE=Release
                          -DPELLOMAR_TESTS=OFF -DPELLOMAR_BENCH=OFF ${ARGN}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE ${dir})
  if(expect_ok AND NOT code EQUAL 0)
    message(FATAL_ERROR "${name}: the configure failed:\n${err}")
  endif()
  if(NOT expect_ok)
    if(code EQUAL 0)
      message(FATAL_ERROR "${name}: a release without an update key configured")
    endif()
    string(REGEX REPLACE "[ \n]+" " " flat "${err}")
    if(NOT flat MATCHES "A release build needs the update key")
      message(FATAL_ERROR "${name}: failed for another reason:\n${err}")
    endif()
  endif()
endfunction()

configure(no_key FALSE)
configure(no_key_asked_for TRUE -DPELLOMAR_NO_UPDATE_KEY=ON)
