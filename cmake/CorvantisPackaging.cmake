# Debian packages of the install components (cmake/CorvantisInstall.cmake), made by `cpack` in
# the build tree (CPack's DEB generator; the files land in <build>/packages/):
#
#   libcorvantis<major>   runtime: libcorvantis.so.<major>
#   libcorvantis-dev      dev: headers, libcorvantis.so, the CMake package and corvantis.pc
#   corvantis-tools       tools: the corvantis tool and its siblings, the demo rig and show
#   libcorvantis-cil      dotnet: CorvantisSharp.dll with its native libraries (with the binding)
#
# The packages' version is the project version. Depends of binaries come from dpkg-shlibdeps;
# the others are named here: the headers' own dependencies (corvantis_public_dependency) and the
# packages of this build the others need at exactly this version.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvantis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Corvantis)
set(CPACK_PACKAGE_CONTACT "Corvantis developers")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The packages' install runs with /usr as CMAKE_INSTALL_PREFIX (corvantis.pc names it) into a
# staging DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcorvantis.so.<major> as the managed libraries need it is this build's, not an installed one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)

set(runtime_package libcorvantis${PROJECT_VERSION_MAJOR})
set(this_version "${runtime_package} (= ${PROJECT_VERSION})")
get_property(dev_depends GLOBAL PROPERTY CORVANTIS_PUBLIC_DEBIAN)
list(JOIN dev_depends ", " dev_depends)

set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file for the runtime package (the others hold no library with a SONAME).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "stage-lighting control library
Corvantis models a lighting rig (fixtures with typed parameters: intensity,
modes, physically modelled colour, pan and tilt), selects fixtures with a
small query language, sends DMX512 over Art-Net, KiNet and a USB DMX widget,
and plays shows (timelines, cues, cue lists, layers).

This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libcorvantis-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${this_version}, ${dev_depends}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "stage-lighting control library: development files
The C++17 headers of Corvantis under /usr/include/corvantis/, the CMake package
(find_package(Corvantis), target Corvantis::corvantis) and corvantis.pc for
pkg-config.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME corvantis-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "stage-lighting control: the corvantis command-line tool
corvantis inspects rig files, prints what selectors select, dumps the DMX
universes of a rig and runs it, playing a show, with a live view. The demo
rig and show are in /usr/share/corvantis/examples/.")

if(TARGET CorvantisSharp)
  list(APPEND CPACK_COMPONENTS_ALL dotnet)
  set(CPACK_DEBIAN_DOTNET_PACKAGE_NAME libcorvantis-cil)
  set(CPACK_DEBIAN_DOTNET_PACKAGE_SECTION cli-mono)
  set(CPACK_DEBIAN_DOTNET_PACKAGE_DEPENDS "${this_version}, mono-runtime, libmono-corlib4.5-cil")
  set(CPACK_DEBIAN_DOTNET_DESCRIPTION "stage-lighting control library for .NET (mono)
CorvantisSharp.dll, the C# classes of Corvantis, with its XML documentation
and its native libraries, in /usr/${CORVANTIS_CLI_DIR}/. The C# example is in
/usr/share/corvantis/examples/csharp/.")
endif()

include(CPack)
