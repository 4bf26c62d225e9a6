# Compiles MissingOverrides.cs against CorvantisSharp.dll: the compile must fail, naming every
# pure virtual operation a subclass left out.
# Run as: cmake -DMCS=<mcs> -DDLL=<CorvantisSharp.dll> -DSOURCE=<MissingOverrides.cs> -DOUT=<exe> -P CheckMissingOverrides.cmake

execute_process(COMMAND ${MCS} -nologo -target:exe -out:${OUT} -r:${DLL} ${SOURCE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "Subclasses that leave out pure virtual operations compiled:\n${out}")
endif()
set(missing)
foreach(expected
    "`PatchWithoutInit' does not implement inherited abstract member `Corvantis.Patch.init()'"
    "`InterfaceWithoutSendDMX' does not implement inherited abstract member `Corvantis.DMXInterface.sendDMX(System.IntPtr, uint)'"
    "`ValueWithoutIsDefault' does not implement inherited abstract member `Corvantis.CorvantisType.isDefault()'")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    list(APPEND missing "${expected}")
  endif()
endforeach()
if(missing)
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "The compiler did not say:\n  ${missing}\nIt said:\n${out}")
endif()
