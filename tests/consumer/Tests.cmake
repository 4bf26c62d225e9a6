# Corvantis as programs outside the tree meet it (check, in this folder): the install tree, a
# program built against it with find_package and with pkg-config, one that builds the checkout
# inside itself (add_subdirectory), and the Debian packages unpacked into a fresh tree with a C++
# and a C# program built against them. Label `install`: each builds a program (add_subdirectory
# the whole library again), so the test command runs them in a step of their own.
function(corvantis_consumer_tests)
  if(NOT (CORVANTIS_INSTALL AND TARGET corvantis_shared))
    return()
  endif()
  set(check ${CMAKE_CURRENT_LIST_DIR}/check)
  set(work ${PROJECT_BINARY_DIR}/consumer)
  set(environment "CXX=${CMAKE_CXX_COMPILER}")
  add_test(NAME install.tree COMMAND ${check} install ${PROJECT_BINARY_DIR} ${work}/prefix)
  add_test(NAME install.find-package COMMAND ${check} find-package ${work}/prefix ${work}/find-package)
  add_test(NAME install.pkg-config COMMAND ${check} pkg-config ${work}/prefix ${work}/pkg-config)
  add_test(NAME install.add-subdirectory COMMAND ${check} add-subdirectory ${PROJECT_SOURCE_DIR} ${work}/add-subdirectory)
  add_test(NAME install.debs COMMAND ${check} debs ${PROJECT_BINARY_DIR} ${work}/debs)
  set_tests_properties(install.tree PROPERTIES FIXTURES_SETUP install_tree)
  set_tests_properties(install.find-package install.pkg-config PROPERTIES FIXTURES_REQUIRED install_tree)
  set_tests_properties(install.tree install.find-package install.pkg-config install.add-subdirectory install.debs
    PROPERTIES LABELS install ENVIRONMENT "${environment}" TIMEOUT 600)
endfunction()
corvantis_consumer_tests()
