# A fresh C# program outside the source tree, built and run against the NuGet package alone: the
# package holds exactly its parts, Debian's NuGet client installs it (or, without one, it is
# unzipped), the README's C# program compiles against the package's assembly and runs from a
# temporary folder with mono finding the assembly and the native libraries in the package, and,
# copied beside the program as a package restore puts them, with nothing set at all.
#
# Run as: cmake -DPACKAGE=<.nupkg> -DREADME=<README.md> -DDEMO_RIG=<demo-rig.json> -DMCS=<mcs>
#   -DMONO=<mono> -DOBJDUMP=<objdump> [-DNUGET=<nuget>] -P ConsumePackage.cmake

cmake_policy(VERSION 3.18)

function(fail message)
  message(FATAL_ERROR "${message}\n(work folder kept: ${work})")
endfunction()

# Runs a command in the program's folder with none of the build's library paths; sets
# <prefix>_rc, <prefix>_out and <prefix>_err.
function(run prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=MONO_PATH ${ARGN}
                  WORKING_DIRECTORY "${app}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  set(${prefix}_rc "${rc}" PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
  set(${prefix}_err "${err}" PARENT_SCOPE)
endfunction()

string(RANDOM LENGTH 10 suffix)
set(temp "$ENV{TMPDIR}")
if(NOT temp)
  set(temp /tmp)
endif()
set(work "${temp}/corvantis-package-${suffix}")
set(app "${work}/app")
file(MAKE_DIRECTORY "${app}" "${work}/home")

get_filename_component(package_name "${PACKAGE}" NAME)
get_filename_component(package_dir "${PACKAGE}" DIRECTORY)
string(REGEX REPLACE "^Corvantis\\.(.*)\\.nupkg$" "\\1" version "${package_name}")

# 1. The package's parts, exactly.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${PACKAGE}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
string(REPLACE "\n" ";" parts "${listing}")
list(FILTER parts EXCLUDE REGEX "^$")
list(SORT parts)
set(expected Corvantis.nuspec [Content_Types].xml _rels/.rels lib/net45/CorvantisSharp.dll lib/net45/CorvantisSharp.xml
    runtimes/linux-x64/native/libCorvantisSharp.so runtimes/linux-x64/native/libCorvantisSharpExt.so
    runtimes/linux-x64/native/libcorvantis.so.2)
list(SORT expected)
if(rc OR NOT parts STREQUAL expected)
  fail("package parts:\n  ${parts}\nexpected:\n  ${expected}")
endif()

# 2. Installed as a NuGet client installs it.
if(NUGET)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "HOME=${work}/home" ${NUGET} install Corvantis -Version ${version}
                          -Source "${package_dir}" -OutputDirectory "${work}/packages" -NonInteractive
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(rc)
    fail("nuget install failed (${rc}):\n${out}${err}")
  endif()
  set(root "${work}/packages/Corvantis.${version}")
else()
  set(root "${work}/packages/Corvantis.${version}")
  file(MAKE_DIRECTORY "${root}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${PACKAGE}" WORKING_DIRECTORY "${root}" RESULT_VARIABLE rc)
  if(rc)
    fail("cannot unzip ${PACKAGE}")
  endif()
endif()
set(lib "${root}/lib/net45")
set(native "${root}/runtimes/linux-x64/native")

# The native libraries look for each other beside themselves only, never in the build tree.
foreach(library libCorvantisSharp.so libCorvantisSharpExt.so libcorvantis.so.2)
  execute_process(COMMAND ${OBJDUMP} -p "${native}/${library}" OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
  string(REGEX MATCH "R(UN)?PATH +([^\n]*)" path "${headers}")
  if(rc OR (path AND NOT CMAKE_MATCH_2 STREQUAL "$ORIGIN"))
    fail("${library} has the library path ${path}; expected none or $ORIGIN")
  endif()
endforeach()

# 3. The README's C# program (the first csharp block of its C# section), compiled against the
#    package's assembly.
file(READ "${README}" readme)
string(FIND "${readme}" "\n## C#\n" section)
string(SUBSTRING "${readme}" ${section} -1 readme)
string(FIND "${readme}" "```csharp\n" begin)
string(SUBSTRING "${readme}" ${begin} -1 readme)
string(FIND "${readme}" "\n```\n" end)
math(EXPR end "${end} + 1")
string(SUBSTRING "${readme}" 10 ${end} program)
string(REGEX REPLACE "\n```\n.*" "\n" program "${program}")
file(WRITE "${app}/Program.cs" "${program}")
run(compile ${MCS} -nologo "-r:${lib}/CorvantisSharp.dll" -out:Program.exe Program.cs)
if(compile_rc)
  fail("the README's program does not compile against the package:\n${compile_out}${compile_err}")
endif()

# 4. Run from a folder outside the tree: the assembly and the native libraries from the package.
run(demo "MONO_PATH=${lib}" "LD_LIBRARY_PATH=${native}" ${MONO} Program.exe "${DEMO_RIG}")
if(NOT demo_rc EQUAL 0 OR NOT demo_out MATCHES "Sent 14 devices for 3 s")
  fail("the README's program on the demo rig (exit ${demo_rc}):\n${demo_out}${demo_err}")
endif()

# 5. Copied beside the program, with nothing set: without arguments, in a folder without the demo
#    rig, it says what to do and fails.
file(COPY "${lib}/CorvantisSharp.dll" "${lib}/CorvantisSharp.xml" "${native}/libCorvantisSharp.so"
     "${native}/libCorvantisSharpExt.so" "${native}/libcorvantis.so.2" DESTINATION "${app}")
run(alone ${MONO} Program.exe)
if(NOT alone_rc EQUAL 1 OR NOT alone_err MATCHES "Cannot load the rig file examples/demo-rig.json: run this in the Corvantis source folder, or give a rig file's path as the first argument.")
  fail("the README's program without its rig (exit ${alone_rc}):\n${alone_out}${alone_err}")
endif()

file(REMOVE_RECURSE "${work}")
message(STATUS "the README's program ran against ${package_name}")
