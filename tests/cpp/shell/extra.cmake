# The asset tests read a table embedded from a small fixture folder, built by
# the same generator as the page's.
pellomar_embed_assets(test_shell ${CMAKE_SOURCE_DIR}/tests/fixtures/assets fixture_assets)
target_link_libraries(test_shell PRIVATE pellomar_shell_core OpenSSL::Crypto)
target_compile_definitions(test_shell PRIVATE PELLOMAR_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The instance socket's tests run the GLib main loop the listener answers on.
pkg_check_modules(TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(test_shell PRIVATE pellomar_shell PkgConfig::TEST_GLIB)
