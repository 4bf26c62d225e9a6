# Builds the NuGet package: a zip holding the manifest (Corvantis.nuspec), the package parts'
# content types and relationships, the assembly with its XML documentation under lib/net45/, and
# the native libraries under runtimes/linux-x64/native/ (the core under its SONAME, the name the
# two managed-caller libraries ask the loader for), stripped of debug information.
#
# Run as: cmake -DSOURCE=<binding/nuget> -DSTAGE=<dir> -DPACKAGE=<.nupkg> -DVERSION=<x.y.z>
#   -DASSEMBLY=<dll> -DDOCUMENTATION=<xml> -DNATIVE="<lib>;<lib>" -DCORE=<libcorvantis.so.N>
#   -DSTRIP=<strip> -P Pack.cmake

file(REMOVE_RECURSE "${STAGE}")
set(native "${STAGE}/runtimes/linux-x64/native")
file(MAKE_DIRECTORY "${STAGE}/lib/net45" "${STAGE}/_rels" "${native}")

set(PACKAGE_VERSION "${VERSION}")
get_filename_component(core_name "${CORE}" NAME)
string(REGEX REPLACE "^.*\\.so\\." "" SONAME_EXTENSION "${core_name}")
configure_file("${SOURCE}/Corvantis.nuspec.in" "${STAGE}/Corvantis.nuspec" @ONLY)
configure_file("${SOURCE}/Content_Types.xml" "${STAGE}/[Content_Types].xml" @ONLY)
configure_file("${SOURCE}/rels.xml" "${STAGE}/_rels/.rels" COPYONLY)

file(COPY "${ASSEMBLY}" "${DOCUMENTATION}" DESTINATION "${STAGE}/lib/net45")
# The core is copied under its SONAME as a file (a package holds no symbolic links).
foreach(library IN LISTS NATIVE CORE)
  get_filename_component(name "${library}" NAME)
  execute_process(COMMAND "${STRIP}" --strip-debug -o "${native}/${name}" "${library}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${library}")
  endif()
endforeach()

set(parts "[Content_Types].xml" "_rels/.rels" "Corvantis.nuspec"
    "lib/net45/CorvantisSharp.dll" "lib/net45/CorvantisSharp.xml")
foreach(library IN LISTS NATIVE CORE)
  get_filename_component(name "${library}" NAME)
  list(APPEND parts "runtimes/linux-x64/native/${name}")
endforeach()
file(REMOVE "${PACKAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${PACKAGE}" --format=zip -- ${parts}
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot write ${PACKAGE}")
endif()
