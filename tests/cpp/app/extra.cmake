# The memory test drives the loopback test host as the browser tests do.
add_dependencies(test_app pellomar-testhost)
target_compile_definitions(test_app PRIVATE PELLOMAR_TESTHOST_PATH="$<TARGET_FILE:pellomar-testhost>")
