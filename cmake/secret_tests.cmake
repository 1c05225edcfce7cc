# The Secret Service store against a real gnome-keyring. Each test command
# runs in a private D-Bus session with its own unlocked keyring
# (tests/secret/with-keyring), so these run alike under plain ctest, make test
# and scripts/run-tests.
file(GLOB HOLLIN_SECRET_TESTS CONFIGURE_DEPENDS tests/secret/*_test.cpp)
if(NOT HOLLIN_SECRET_TESTS)
  return()
endif()
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_executable(secret_tests ${HOLLIN_SECRET_TESTS} src/gtk/secret_store.cpp)
target_include_directories(secret_tests PRIVATE tests/unit)
target_link_libraries(secret_tests PRIVATE hollin_core PkgConfig::LIBSECRET GTest::gtest_main)

set(with_keyring "${CMAKE_SOURCE_DIR}/tests/secret/with-keyring")
add_test(NAME secret_store
  COMMAND "${with_keyring}" $<TARGET_FILE:secret_tests> "--gtest_filter=-Locked*:NoService*")
# Locking the collection cannot be undone without a person at the prompt, so
# this one gets a keyring of its own.
add_test(NAME secret_store_locked
  COMMAND "${with_keyring}" $<TARGET_FILE:secret_tests> "--gtest_filter=Locked*")
add_test(NAME secret_store_no_service
  COMMAND env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus HOLLIN_KEYRING_SESSION=none
    $<TARGET_FILE:secret_tests> "--gtest_filter=NoService*")
set_tests_properties(secret_store secret_store_locked secret_store_no_service PROPERTIES
  LABELS keyring TIMEOUT 180)
