# Turns the spectral CSV files of this folder into C++ source (run as a build step with
# `cmake -DDATA_DIR=<this folder> -DOUTPUT=<file.cpp> -P GenerateSpectralData.cmake`).
#
# Writes the colour-matching arrays CIE1964X/Y/Z (cie1964_10deg.csv) and CIE2012X/Y/Z
# (cie2012_2deg.csv), and the constant gel rows that color/Gels.cpp turns into the gelsCoarse
# (gels_coarse.csv) and gelsTrans (gels_trans.csv) tables. Every number is copied as the text the
# CSV holds, so the compiler reads exactly the published decimal. The files are checked on the
# way: a wrong header, a missing or out-of-order wavelength, a malformed number, a transmission
# outside [0, 1] or a repeated gel code stops the build.

cmake_minimum_required(VERSION 3.18)

if(NOT DATA_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "GenerateSpectralData.cmake needs -DDATA_DIR=... and -DOUTPUT=...")
endif()

set(number_regex "^-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?$")

# Reads a CSV file into the list of its data lines after checking its header.
function(read_csv file expected_header out_lines)
  set(path ${DATA_DIR}/${file})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path}: file not found")
  endif()
  file(STRINGS ${path} lines)
  list(POP_FRONT lines header)
  string(STRIP "${header}" header)
  if(NOT header STREQUAL expected_header)
    message(FATAL_ERROR "${file}: header is '${header}', expected '${expected_header}'")
  endif()
  set(${out_lines} "${lines}" PARENT_SCOPE)
endfunction()

# Splits one CSV line into the list of its cells, checking how many there are.
function(split_row file line expected_cells out_cells)
  string(STRIP "${line}" line)
  string(REPLACE "," ";" cells "${line}")
  list(LENGTH cells cell_count)
  if(NOT cell_count EQUAL expected_cells)
    message(FATAL_ERROR "${file}: row '${line}' has ${cell_count} cells, expected ${expected_cells}")
  endif()
  set(${out_cells} "${cells}" PARENT_SCOPE)
endfunction()

function(check_number file value)
  if(NOT value MATCHES "${number_regex}")
    message(FATAL_ERROR "${file}: '${value}' is not a number")
  endif()
endfunction()

# Colour-matching functions: 471 rows, 360 to 830 nm in 1 nm steps.
function(emit_cmf file prefix out_text)
  read_csv(${file} "nm,x,y,z" lines)
  list(LENGTH lines count)
  if(NOT count EQUAL 471)
    message(FATAL_ERROR "${file}: ${count} rows, expected 471 (360 to 830 nm)")
  endif()
  set(expected_nm 360)
  set(xs "")
  set(ys "")
  set(zs "")
  foreach(line IN LISTS lines)
    split_row(${file} "${line}" 4 cells)
    list(GET cells 0 nm)
    if(NOT nm EQUAL expected_nm)
      message(FATAL_ERROR "${file}: row for ${nm} nm found where ${expected_nm} nm was expected")
    endif()
    list(GET cells 1 x)
    list(GET cells 2 y)
    list(GET cells 3 z)
    foreach(v IN ITEMS ${x} ${y} ${z})
      check_number(${file} ${v})
    endforeach()
    string(APPEND xs "    ${x},\n")
    string(APPEND ys "    ${y},\n")
    string(APPEND zs "    ${z},\n")
    math(EXPR expected_nm "${expected_nm} + 1")
  endforeach()
  set(text "")
  foreach(axis IN ITEMS X Y Z)
    string(TOLOWER ${axis} lower)
    string(APPEND text "double ${prefix}${axis}[spectrumSamples] = {\n${${lower}s}};\n\n")
  endforeach()
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

function(check_fraction file code value)
  check_number(${file} ${value})
  if(value LESS 0 OR value GREATER 1)
    message(FATAL_ERROR "${file}: ${code}: ${value} lies outside [0, 1]")
  endif()
endfunction()

function(check_code file code seen_var)
  if(code STREQUAL "" OR NOT code MATCHES "^[A-Za-z0-9/]+$")
    message(FATAL_ERROR "${file}: malformed gel code '${code}'")
  endif()
  if(code IN_LIST ${seen_var})
    message(FATAL_ERROR "${file}: gel code ${code} appears twice")
  endif()
endfunction()

# Gel spectra: code and 20 transmissions at 360, 380, ..., 740 nm.
function(emit_gel_spectra out_text)
  set(header "code")
  foreach(k RANGE 0 19)
    math(EXPR nm "360 + 20 * ${k}")
    string(APPEND header ",t${nm}")
  endforeach()
  read_csv(gels_coarse.csv "${header}" lines)
  set(seen "")
  set(rows "")
  foreach(line IN LISTS lines)
    split_row(gels_coarse.csv "${line}" 21 cells)
    list(POP_FRONT cells code)
    check_code(gels_coarse.csv "${code}" seen)
    list(APPEND seen ${code})
    foreach(v IN LISTS cells)
      check_fraction(gels_coarse.csv ${code} ${v})
    endforeach()
    string(REPLACE ";" ", " samples "${cells}")
    string(APPEND rows "    {\"${code}\", {${samples}}},\n")
  endforeach()
  set(${out_text} "const GelSpectrumRow gelSpectrumRows[] = {\n${rows}};\nconst std::size_t gelSpectrumRowCount = sizeof gelSpectrumRows / sizeof gelSpectrumRows[0];\n\n" PARENT_SCOPE)
endfunction()

# Total transmissions: the first two cells (code, trans) of each row; the others document sources.
function(emit_gel_transmissions out_text)
  read_csv(gels_trans.csv "code,trans,source_trans,source_tungsten_Y,source_daylight_Y,source,source_name" lines)
  set(seen "")
  set(rows "")
  foreach(line IN LISTS lines)
    split_row(gels_trans.csv "${line}" 7 cells)
    list(GET cells 0 code)
    list(GET cells 1 trans)
    check_code(gels_trans.csv "${code}" seen)
    list(APPEND seen ${code})
    check_fraction(gels_trans.csv ${code} ${trans})
    string(APPEND rows "    {\"${code}\", ${trans}},\n")
  endforeach()
  set(${out_text} "const GelTransmissionRow gelTransmissionRows[] = {\n${rows}};\nconst std::size_t gelTransmissionRowCount = sizeof gelTransmissionRows / sizeof gelTransmissionRows[0];\n" PARENT_SCOPE)
endfunction()

emit_cmf(cie1964_10deg.csv CIE1964 cie1964)
emit_cmf(cie2012_2deg.csv CIE2012 cie2012)
emit_gel_spectra(spectra)
emit_gel_transmissions(transmissions)

set(content "// Generated at build time by color/data/GenerateSpectralData.cmake from the CSV files of
// color/data/. Do not edit: change the CSV files instead.

#include \"color/Gels.h\"
#include \"color/SpectralData.h\"

namespace Corvantis {

// CIE 1964 10-degree standard observer, 360 to 830 nm at 1 nm.
${cie1964}// CIE 2012 2-degree XYZ functions (from the CIE 2006 cone fundamentals), 3 significant figures.
${cie2012}namespace detail {

${spectra}${transmissions}
} // namespace detail

} // namespace Corvantis
")

file(WRITE ${OUTPUT} "${content}")
