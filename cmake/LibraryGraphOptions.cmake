# CMake's --graphviz options for the library graph (cmake/LibraryGraph.cmake copies this file into
# the scratch tree as CMakeGraphVizOptions.cmake): the project's libraries only, one file.
set(GRAPHVIZ_GRAPH_NAME "Corvantis libraries")
set(GRAPHVIZ_EXECUTABLES FALSE)
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
# Link flags, the test suites' helpers and the generated spectral tables' objects.
set(GRAPHVIZ_IGNORE_TARGETS "^-Wl" "^corvantis_test_support$" "^corvantis_spectral_data$")
