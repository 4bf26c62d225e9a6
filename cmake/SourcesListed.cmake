# Every C++ source under the library folders must be compiled into a library: sources are listed
# by name, so a new file that nobody lists is an error at configure time instead of code that is
# silently left out.
#
# At configure time: corvantis_check_sources_listed(ROOT <dir> FOLDERS <dir>... TARGETS <target>...
#                                                  [OPTIONAL <file>...] [WRITE <file>] [WHAT <text>])
#                    (OPTIONAL: absolute paths of sources this build leaves out on purpose, such as
#                    those of an optional dependency that was not found; folders add them to the
#                    global property CORVANTIS_OPTIONAL_SOURCES. WRITE keeps the list found. WHAT
#                    says what the sources must belong to: the test suites use it for their tests.)
# As a script:       cmake -DROOT=<dir> -DFOLDERS=<a;b> -DLISTED=<file with one path a line>
#                          [-DDROP=<path>] -P SourcesListed.cmake
#                    (DROP takes one path out of the list: the test shows it is then reported)

cmake_policy(SET CMP0057 NEW)

function(corvantis_unlisted_sources out root folders listed)
  set(unlisted)
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE found RELATIVE ${root} ${root}/${folder}/*.cpp)
    foreach(source IN LISTS found)
      if(NOT "${root}/${source}" IN_LIST listed)
        list(APPEND unlisted ${source})
      endif()
    endforeach()
  endforeach()
  set(${out} ${unlisted} PARENT_SCOPE)
endfunction()

function(corvantis_report_unlisted unlisted)
  set(what "no library (list each in its folder's CMakeLists.txt)")
  if(ARGV1)
    set(what "${ARGV1}")
  endif()
  if(unlisted)
    list(JOIN unlisted "\n  " text)
    message(FATAL_ERROR "These sources belong to ${what}:\n  ${text}")
  endif()
endfunction()

function(corvantis_check_sources_listed)
  cmake_parse_arguments(ARG "" "ROOT;WRITE;WHAT" "FOLDERS;TARGETS;OPTIONAL" ${ARGN})
  set(listed ${ARG_OPTIONAL})
  foreach(target IN LISTS ARG_TARGETS)
    get_target_property(sources ${target} SOURCES)
    # target_sources() in a folder's CMakeLists records absolute paths; generated sources are
    # generator expressions or lie in the build tree.
    foreach(source IN LISTS sources)
      if(IS_ABSOLUTE "${source}")
        list(APPEND listed ${source})
      endif()
    endforeach()
  endforeach()
  if(ARG_WRITE)
    list(JOIN listed "\n" text)
    file(WRITE ${ARG_WRITE} "${text}\n")
  endif()
  corvantis_unlisted_sources(unlisted ${ARG_ROOT} "${ARG_FOLDERS}" "${listed}")
  corvantis_report_unlisted("${unlisted}" "${ARG_WHAT}")
endfunction()


if(CMAKE_SCRIPT_MODE_FILE)
  file(STRINGS ${LISTED} listed)
  if(DROP)
    list(REMOVE_ITEM listed ${ROOT}/${DROP})
  endif()
  corvantis_unlisted_sources(unlisted ${ROOT} "${FOLDERS}" "${listed}")
  corvantis_report_unlisted("${unlisted}")
endif()
