# The stand-in program that the update test installs and restarts.
add_executable(update_stand_in ${CMAKE_CURRENT_SOURCE_DIR}/integrations/stand_in/stand_in.cpp)
add_dependencies(test_integrations update_stand_in)
target_compile_definitions(test_integrations PRIVATE UPDATE_STAND_IN="$<TARGET_FILE:update_stand_in>")
# The capture test draws its pattern with GTK under Xvfb.
pkg_check_modules(INTEGRATIONS_TEST_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0)
target_link_libraries(test_integrations PRIVATE PkgConfig::INTEGRATIONS_TEST_DEPS)
