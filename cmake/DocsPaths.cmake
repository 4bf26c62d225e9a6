# Every path the documentation names exists: each `folder/file.h` (an inline code span with a
# slash) in the given Markdown files must name a file or folder of the source tree, so that a
# moved or renamed file cannot leave the docs behind silently.
#
#   cmake -DROOT=<source dir> "-DDOCS=<file>;<file>..." -P DocsPaths.cmake
#
# Left alone: fenced code blocks (commands and their output), spans with a placeholder or a
# space (`fuzz/<name>.cpp`, `scripts/test --quick`), build trees (`build/...`, `build-asan/...`),
# addresses (`127.0.0.1/8`) and spans that begin with a slash (HTTP paths, absolute paths).

cmake_policy(SET CMP0057 NEW)

set(missing)
foreach(doc IN LISTS DOCS)
  file(READ ${doc} text)
  # One list element per line: semicolons and brackets would split or join elements.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(fenced FALSE)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*```")
      if(fenced)
        set(fenced FALSE)
      else()
        set(fenced TRUE)
      endif()
      continue()
    endif()
    if(fenced)
      continue()
    endif()
    string(REGEX MATCHALL "`[^`]+`" spans "${line}")
    foreach(span IN LISTS spans)
      string(REGEX REPLACE "^`(.*)`$" "\\1" path "${span}")
      if(NOT path MATCHES "^[A-Za-z0-9_.+-]+(/[A-Za-z0-9_.+-]+)*/?$" OR NOT path MATCHES "/")
        continue()
      endif()
      if(path MATCHES "^build[^/]*/" OR path MATCHES "^[0-9.]+/")
        continue()
      endif()
      if(NOT EXISTS ${ROOT}/${path})
        file(RELATIVE_PATH shown ${ROOT} ${doc})
        list(APPEND missing "${shown}:${number}: ${path}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "The documentation names paths that do not exist (fix the docs, or the path):\n  ${text}")
endif()
