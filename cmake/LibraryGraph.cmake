# The library graph as docs/ARCHITECTURE.md draws it: configures a scratch tree with CMake's
# --graphviz output, kept to the project's own libraries (cmake/LibraryGraphOptions.cmake), and
# prints one edge a line, "a -> b", with "[private]" for a dependency linked inside the target
# only and "[interface]" for one passed on to its users only.
#
#   cmake -DROOT=<source dir> -DOUT=<scratch dir> [-DCHECK=<Markdown file>] -P LibraryGraph.cmake
#
# With CHECK, compares the edges with the fenced block that follows the line
# "<!-- library-graph" in that file, and fails when they differ. The dot file stays in
# <scratch dir>/libraries.dot (dot -Tsvg draws it).

file(MAKE_DIRECTORY ${OUT})
configure_file(${CMAKE_CURRENT_LIST_DIR}/LibraryGraphOptions.cmake ${OUT}/CMakeGraphVizOptions.cmake COPYONLY)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${ROOT} -B ${OUT} --graphviz=${OUT}/libraries.dot
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Configuring ${ROOT} in ${OUT} failed:\n${output}")
endif()

file(STRINGS ${OUT}/libraries.dot lines REGEX "^ *\"node[0-9]+\" -> \"node[0-9]+\"")
set(edges)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "// (.+)$")
    continue()
  endif()
  set(edge "${CMAKE_MATCH_1}")
  if(line MATCHES "style = dotted")
    string(APPEND edge " [private]")
  elseif(line MATCHES "style = dashed")
    string(APPEND edge " [interface]")
  endif()
  list(APPEND edges "${edge}")
endforeach()
list(SORT edges)
list(JOIN edges "\n" graph)

if(NOT CHECK)
  message("${graph}")
  return()
endif()

file(STRINGS ${CHECK} doc)
set(state before)
set(drawn)
foreach(line IN LISTS doc)
  if(state STREQUAL "before" AND line MATCHES "^<!-- library-graph")
    set(state marker)
  elseif(state STREQUAL "marker" AND line MATCHES "^```")
    set(state inside)
  elseif(state STREQUAL "inside")
    if(line MATCHES "^```")
      set(state done)
      break()
    endif()
    list(APPEND drawn "${line}")
  endif()
endforeach()
list(JOIN drawn "\n" drawn)
if(NOT state STREQUAL "done")
  message(FATAL_ERROR "${CHECK} has no fenced block after a line \"<!-- library-graph\"")
endif()
if(NOT drawn STREQUAL graph)
  message(FATAL_ERROR "The library graph in ${CHECK} is out of date (scripts/library-graph prints it). The build's "
                      "graph:\n${graph}\n\nThe document's:\n${drawn}")
endif()
