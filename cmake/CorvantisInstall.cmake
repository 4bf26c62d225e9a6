# What `cmake --install` writes, by component (cmake/CorvantisPackaging.cmake makes one Debian
# package of each):
#
#   runtime  <libdir>/libcorvantis.so.<version> and .so.<major>
#   dev      <libdir>/libcorvantis.so, <includedir>/corvantis/ (every header of the library
#            folders), <libdir>/cmake/Corvantis/ (package configuration, target Corvantis::corvantis),
#            <libdir>/pkgconfig/corvantis.pc
#   tools    <bindir>/corvantis and its siblings (tools/), <datadir>/corvantis/examples/ (the demo
#            rig and show)
#   dotnet   <prefix>/lib/cli/corvantis/: CorvantisSharp.dll, CorvantisSharp.xml and the native
#            libraries libCorvantisSharp.so and libCorvantisSharpExt.so (binding/);
#            <datadir>/corvantis/examples/csharp/ (examples/csharp/)
#
# Every path is relative to the prefix, so the tree may be moved (the package configuration and
# the managed libraries' RUNPATH find their neighbours relative to themselves); corvantis.pc is
# written at install time with the prefix installed to.

# The dependencies that the installed headers bring to a program, in the three forms its build
# meets them: a line of the CMake package configuration (a find_dependency() call), a pkg-config
# requirement for corvantis.pc, and a Debian package for the -dev package's Depends.
#   corvantis_public_dependency(CMAKE <line> [PKG_CONFIG <requirement>] [DEBIAN <package>])
function(corvantis_public_dependency)
  cmake_parse_arguments(ARG "" "CMAKE;PKG_CONFIG;DEBIAN" "" ${ARGN})
  foreach(form CMAKE PKG_CONFIG DEBIAN)
    if(ARG_${form})
      set_property(GLOBAL APPEND PROPERTY CORVANTIS_PUBLIC_${form} "${ARG_${form}}")
    endif()
  endforeach()
endfunction()

set(CORVANTIS_CLI_DIR lib/cli/corvantis)

# Folders under the library folders whose code is not in libcorvantis.so, so whose headers are not
# installed: the fixture-library import (corvantis_fixtures, which the tool and the tests link).
set(CORVANTIS_HEADERS_NOT_INSTALLED dmx/fixtures)

# Installs <file>, configured at install time (@CMAKE_INSTALL_PREFIX@ is the prefix installed
# to), into <destination> relative to the prefix. The configured copy is kept in a build-tree
# folder of that destination's own, so that installs to different places (cpack's among them)
# may run at the same time.
function(corvantis_install_configured file destination component)
  get_filename_component(name ${file} NAME)
  install(CODE "string(MD5 key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
set(staged \"${PROJECT_BINARY_DIR}/install/\${key}/${name}\")
configure_file(\"${file}\" \"\${staged}\" @ONLY)
file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE FILES \"\${staged}\")"
          COMPONENT ${component})
endfunction()

function(corvantis_install_rules)
  set(stage ${PROJECT_BINARY_DIR}/install)
  set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Corvantis)

  install(TARGETS corvantis_shared EXPORT CorvantisTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)

  # The headers, folder by folder (cmake/InstallHeaders.cmake), read when installing: headers
  # added to or moved within the folders need no change here.
  install(CODE "set(CORVANTIS_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(CORVANTIS_HEADER_FOLDERS \"${CORVANTIS_LIBRARY_FOLDERS}\")
set(CORVANTIS_HEADER_EXCLUDE \"${CORVANTIS_HEADERS_NOT_INSTALLED}\")
set(CORVANTIS_HEADER_STAGE \"${stage}\")
set(CORVANTIS_HEADER_DESTINATION \"${CMAKE_INSTALL_INCLUDEDIR}/corvantis\")
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallHeaders.cmake\")" COMPONENT dev)

  # The CMake package: Corvantis::corvantis with its include directory and its dependencies.
  include(CMakePackageConfigHelpers)
  get_property(dependencies GLOBAL PROPERTY CORVANTIS_PUBLIC_CMAKE)
  list(JOIN dependencies "\n" CORVANTIS_CONFIG_DEPENDENCIES)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/CorvantisConfig.cmake.in
    ${stage}/CorvantisConfig.cmake INSTALL_DESTINATION ${config_dir})
  write_basic_package_version_file(${stage}/CorvantisConfigVersion.cmake COMPATIBILITY SameMajorVersion)
  install(EXPORT CorvantisTargets NAMESPACE Corvantis:: DESTINATION ${config_dir} COMPONENT dev)
  install(FILES ${stage}/CorvantisConfig.cmake ${stage}/CorvantisConfigVersion.cmake
    DESTINATION ${config_dir} COMPONENT dev)

  # corvantis.pc: configured now with everything but the prefix, which the install sets.
  get_property(requires GLOBAL PROPERTY CORVANTIS_PUBLIC_PKG_CONFIG)
  list(JOIN requires ", " CORVANTIS_PC_REQUIRES)
  set(CORVANTIS_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(CORVANTIS_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(CORVANTIS_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/corvantis.pc.in ${stage}/corvantis.pc @ONLY)
  corvantis_install_configured(${stage}/corvantis.pc ${CMAKE_INSTALL_LIBDIR}/pkgconfig dev)

  install(FILES ${PROJECT_SOURCE_DIR}/examples/demo-rig.json ${PROJECT_SOURCE_DIR}/examples/demo-show.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/corvantis/examples COMPONENT tools)
endfunction()
