# Writes a C++ source holding the files of a folder as byte arrays, with findWebAsset (see
# WebAssets.h). Run with -DSOURCE=<folder> -DOUTPUT=<file.cpp>.
file(GLOB files RELATIVE ${SOURCE} ${SOURCE}/*)
list(SORT files)
set(arrays "")
set(table "")
set(index 0)
foreach(name IN LISTS files)
  if(IS_DIRECTORY ${SOURCE}/${name} OR name MATCHES "^\\.|~$|\\.md$")
    continue()
  endif()
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(name MATCHES "\\.png$")
    set(type "image/png")
  else()
    message(FATAL_ERROR "web asset ${name}: no content type for this extension")
  endif()
  file(READ ${SOURCE}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char asset${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${name}\", \"${type}\", {reinterpret_cast<const char *>(asset${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Generated from ${SOURCE} by EmbedWebAssets.cmake; not to be edited.\n"
  "#include \"tools/console/WebAssets.h\"\n\n"
  "namespace Corvantis::Console {\n\nnamespace {\n\n${arrays}\n"
  "const WebAsset assets[] = {\n${table}};\n\n} // namespace\n\n"
  "const WebAsset *findWebAsset(std::string_view path) {\n"
  "    if (path == \"/\")\n        path = \"/index.html\";\n"
  "    for (const WebAsset &asset : assets)\n        if (asset.path == path)\n            return &asset;\n"
  "    return nullptr;\n}\n\n} // namespace Corvantis::Console\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
