# The install test runs `cmake --install` on this very build tree, so it needs
# the cmake that configured it, the tree's path, and the manual page and changelog built.
if(TARGET e2e_install_test)
  target_compile_definitions(e2e_install_test PRIVATE
                             DIRSERVE_CMAKE_COMMAND="${CMAKE_COMMAND}"
                             DIRSERVE_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(e2e_install_test dirserve_docs)
endif()
