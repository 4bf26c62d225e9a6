# Installs the headers of the library folders under <CORVANTIS_HEADER_DESTINATION>/<folder>/...,
# each include of another library header rewritten from the tree's form ("core/Device.h") to the
# installed one ("corvantis/core/Device.h"): a program needs only the include directory itself
# on its path, and a folder of its own named like one of the library's ("core/") does not
# capture the library's includes. Run at install time (CorvantisInstall.cmake), with
#   CORVANTIS_SOURCE_DIR, CORVANTIS_HEADER_FOLDERS (a list), CORVANTIS_HEADER_STAGE (a build-tree
#   folder for the rewritten copies, kept in a subfolder of each destination's own, so that
#   installs to different places may run at the same time), CORVANTIS_HEADER_DESTINATION
#   (relative to the prefix), CORVANTIS_HEADER_EXCLUDE (folders under them not installed)
# Test fakes live under tests/ and are not installed.

cmake_policy(VERSION 3.18)

string(MD5 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(stage "${CORVANTIS_HEADER_STAGE}/${key}/include")
list(JOIN CORVANTIS_HEADER_FOLDERS "|" folders)
set(headers)
foreach(folder IN LISTS CORVANTIS_HEADER_FOLDERS)
  file(GLOB_RECURSE found RELATIVE "${CORVANTIS_SOURCE_DIR}" "${CORVANTIS_SOURCE_DIR}/${folder}/*.h")
  list(APPEND headers ${found})
endforeach()
foreach(folder IN LISTS CORVANTIS_HEADER_EXCLUDE)
  list(FILTER headers EXCLUDE REGEX "^${folder}/")
endforeach()

# The copies are rewritten only when their text changes, so that an install of an unchanged
# tree finds them up to date.
file(GLOB_RECURSE staged RELATIVE "${stage}" "${stage}/*")
foreach(header IN LISTS staged)
  if(NOT header IN_LIST headers)
    file(REMOVE "${stage}/${header}")
  endif()
endforeach()
foreach(header IN LISTS headers)
  file(READ "${CORVANTIS_SOURCE_DIR}/${header}" text)
  string(REGEX REPLACE "(#[ \t]*include[ \t]*[\"<])(${folders})/" "\\1corvantis/\\2/" text "${text}")
  set(copy "${stage}/${header}")
  set(old "")
  if(EXISTS "${copy}")
    file(READ "${copy}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${copy}" "${text}")
  endif()
endforeach()

file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${CORVANTIS_HEADER_DESTINATION}" TYPE DIRECTORY
     FILES "${stage}/")
