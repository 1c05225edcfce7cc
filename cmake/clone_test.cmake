# A fresh clone of the repository, in a folder with nothing beside it,
# configures and passes its unit tests: nothing the build or the tests need
# may live outside the checkout. Only committed work is cloned.
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
  add_test(NAME clone.unit_tests
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/check-clone" "${CMAKE_SOURCE_DIR}")
  set_tests_properties(clone.unit_tests PROPERTIES LABELS clone TIMEOUT 2400)
endif()
