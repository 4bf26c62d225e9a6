# Adjusts what SWIG generates where its output differs from the library's published boundary.
# Run as: cmake -DWRAPPER=<wrapper.cxx> -DCSDIR=<dir of generated .cs files> -P FixupGenerated.cmake
#
# 1. Overload numbers. The published export names keep numbers of overloads that are not exported
#    (Device constructors 0, 1, 2, 4; Device::getParam 1 and 2; CorvantisEnum constructors 0 to 12
#    and 14). SWIG numbers only the overloads it wraps, so the affected exports are renamed, in
#    the wrapper and in the entry points of the P/Invoke class.
# 2. DMXPatch needs no upcast export: DMXPatch derives from Patch alone, at offset 0, so the C#
#    proxy passes its handle to the base class unchanged.
# 3. director_connect attaches callbacks only to objects built as directors (a parameter owned by a
#    device, reached through a non-owning handle, is left alone): the generated static_cast becomes
#    a checked dynamic_cast.
# 4. A managed override that throws must not unwind into native code (the caller may be the
#    rig's update thread): every generated director method catches the exception, hands it to
#    CallbackErrors and returns the type's default value, and the native caller goes on.
# 5. The C# proxies are placed in the namespace Corvantis (SWIG's -namespace option would also
#    rename every export).

file(READ "${WRAPPER}" cxx)
file(READ "${CSDIR}/CorvantisSharpPINVOKE.cs" pinvoke)

set(renames
    "CSharp_Device_getParam__SWIG_1=CSharp_Device_getParam__SWIG_2"
    "CSharp_Device_getParam__SWIG_0=CSharp_Device_getParam__SWIG_1"
    "CSharp_new_Device__SWIG_3=CSharp_new_Device__SWIG_4"
    "CSharp_new_CorvantisEnum__SWIG_13=CSharp_new_CorvantisEnum__SWIG_14")
foreach(pair IN LISTS renames)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(FIND "${cxx}" "${from}(" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "SWIG output changed: ${from} not generated")
  endif()
  string(REPLACE "${from}(" "${to}(" cxx "${cxx}")
  string(REPLACE "EntryPoint=\"${from}\"" "EntryPoint=\"${to}\"" pinvoke "${pinvoke}")
endforeach()

string(REGEX REPLACE "SWIGEXPORT Corvantis::Patch \\* SWIGSTDCALL CSharp_DMXPatch_SWIGUpcast\\([^)]*\\) {[^}]*}\n" "" cxx "${cxx}")
string(REGEX REPLACE "[^\n]*EntryPoint=\"CSharp_DMXPatch_SWIGUpcast\"[^\n]*\n[^\n]*\n" "" pinvoke "${pinvoke}")
file(READ "${CSDIR}/DMXPatch.cs" dmxpatch)
string(REPLACE "base(CorvantisSharpPINVOKE.DMXPatch_SWIGUpcast(cPtr), cMemoryOwn)" "base(cPtr, cMemoryOwn)" dmxpatch "${dmxpatch}")
file(WRITE "${CSDIR}/DMXPatch.cs" "${dmxpatch}")

string(REGEX REPLACE "(SwigDirector_[A-Za-z]+) \\*director = static_cast<SwigDirector_[A-Za-z]+ \\*>\\(([^;]*)\\);"
       "\\1 *director = dynamic_cast<\\1 *>(\\2);\n  if (!director) return;" cxx "${cxx}")

file(WRITE "${WRAPPER}" "${cxx}")
file(WRITE "${CSDIR}/CorvantisSharpPINVOKE.cs" "${pinvoke}")

file(GLOB cs_files "${CSDIR}/*.cs")
foreach(cs IN LISTS cs_files)
  file(READ "${cs}" text)
  # private RET SwigDirectorMethodNAME(ARGS) {\n    BODY\n  }
  string(REGEX REPLACE
         "  private void (SwigDirectorMethod[A-Za-z0-9_]+)\\(([^)]*)\\) {\n    ([^\n]*)\n  }\n"
         "  private void \\1(\\2) {\n    try {\n      \\3\n    } catch (global::System.Exception e) {\n      CallbackErrors.Report(e);\n    }\n  }\n"
         text "${text}")
  string(REGEX REPLACE
         "  private ([A-Za-z0-9_.:]+) (SwigDirectorMethod[A-Za-z0-9_]+)\\(([^)]*)\\) {\n    ([^\n]*)\n  }\n"
         "  private \\1 \\2(\\3) {\n    try {\n      \\4\n    } catch (global::System.Exception e) {\n      CallbackErrors.Report(e);\n      return default(\\1);\n    }\n  }\n"
         text "${text}")
  file(WRITE "${cs}" "namespace Corvantis {\n\n${text}\n}\n")
endforeach()
