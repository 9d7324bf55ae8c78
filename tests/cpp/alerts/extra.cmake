# Test sounds are made with libsndfile in the tests themselves.
pkg_check_modules(ALERTS_TEST_DEPS REQUIRED IMPORTED_TARGET sndfile gio-2.0)
add_dependencies(test_alerts pellomar_sounds)
target_link_libraries(test_alerts PRIVATE PkgConfig::ALERTS_TEST_DEPS)
target_compile_definitions(test_alerts PRIVATE PELLOMAR_BUILD_DIR="${CMAKE_BINARY_DIR}" PELLOMAR_SRC_DIR="${CMAKE_SOURCE_DIR}")
