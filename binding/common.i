// Conventions shared by every family of exports.

%include <std_string.i>
%include <std_vector.i>
%include <std_shared_ptr.i>

// ---- native exceptions ------------------------------------------------------------------------
// Every export catches what the core throws and hands it to the general exception callbacks
// (an ApplicationException on the managed side), so no native exception unwinds into the
// managed caller. The vector exports catch their index errors first (std_vector.i) and report
// them through the argument callbacks.
%exception %{
  try {
    $action
  } catch (const std::exception &e) {
    SWIG_CSharpSetPendingException(SWIG_CSharpApplicationException, e.what());
    return $null;
  } catch (...) {
    SWIG_CSharpSetPendingException(SWIG_CSharpApplicationException, "Unknown native exception");
    return $null;
  }
%}

// ---- null references --------------------------------------------------------------------------
// A null reference argument is reported as "<type> type is null".
%typemap(in, canthrow=1) SWIGTYPE & %{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "$1_type type is null", 0);
    return $null;
  } %}

// A by-value (or constant-reference) argument of a type without an exported class whose null
// report names the type as MESSAGE says.
%define CORVANTIS_NULL_BYVALUE(TYPE, MESSAGE)
%typemap(in, canthrow=1) TYPE ($&1_type argp) %{
  argp = ($&1_ltype)$input;
  if (!argp) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, MESSAGE, 0);
    return $null;
  }
  $1 = *argp; %}
%enddef

// The setter of a table whose _get hands out the live table copies what its argument points
// at: a null argument is reported like a null by-value one instead of being dereferenced.
// DECL is the setter's argument as SWIG sees it, with the qualified name (`TYPE *ns::name` for a
// table, `TYPE ns::name[ANY]` for an array), or a comma-separated list of them.
%define CORVANTIS_NULL_LIVE_TABLE(DECL, MESSAGE)
%typemap(in, canthrow=1) DECL %{
  $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, MESSAGE, 0);
    return $null;
  } %}
%enddef

%define CORVANTIS_NULL_CONSTREF(TYPE, MESSAGE)
%typemap(in, canthrow=1) const TYPE & %{
  $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, MESSAGE, 0);
    return $null;
  } %}
%enddef

// An enumeration that crosses as a pointer to its 32-bit value. The C# proxy takes the
// enumeration itself and passes the address of a local copy.
%define CORVANTIS_ENUM_BY_POINTER(TYPE, CSTYPE, MESSAGE)
%typemap(ctype) TYPE "int *"
%typemap(imtype) TYPE "ref int"
%typemap(cstype) TYPE "CSTYPE"
%typemap(csin, pre="    int temp$csinput = (int)$csinput;") TYPE "ref temp$csinput"
%typemap(in, canthrow=1) TYPE %{
  if (!$input) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, MESSAGE, 0);
    return $null;
  }
  $1 = ($1_ltype)*$input; %}
%typemap(typecheck, precedence=SWIG_TYPECHECK_INT32) TYPE ""
%enddef

%define CORVANTIS_ENUM_BY_VALUE(TYPE)
%clear TYPE;
%enddef

// ---- ownership passing ------------------------------------------------------------------------
// Objects handed to a core owner (a device to its rig, an interface to its patch) stay usable
// through their managed proxy, which no longer deletes them: the proxy's lifetime is filed under
// the owner's (binding/lifetime.i), so it ends when the owner deletes the object or ends itself,
// and a managed subclass object stays reachable while the owner holds it (native code calls its
// overrides). An object that another owner holds cannot be handed over (it would be deleted
// twice): that is refused with an InvalidOperationException.
%define CORVANTIS_OWNERSHIP_PASSES(TYPE, CSTYPE)
%typemap(cscode) TYPE %{
  internal static global::System.Runtime.InteropServices.HandleRef swigDisown(CSTYPE obj) {
    if (obj == null)
      return new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
    global::System.Runtime.InteropServices.HandleRef handle = getCPtr(obj);
    obj.swigCMemOwn = false;
    return handle;
  }
  internal static bool swigOwns(CSTYPE obj) {
    return obj != null && obj.swigCMemOwn;
  }
  // Refuses an object that another owner holds.
  internal static void swigCheckTransferable(CSTYPE obj, Lifetime owner) {
    if (obj == null || obj.swigCMemOwn)
      return;
    Lifetime holder = obj.swigLifetime.Owner;
    if (holder != null && holder != owner)
      throw new global::System.InvalidOperationException(
          "This " + Lifetime.PublicName(obj.GetType()) + " belongs to another owner; hand over a new object or a copy.");
  }
  // After a call that may have taken `obj`: when `held` (what the owner holds in its place now) is
  // `obj`, the owner took it and its lifetime is filed under the owner's; otherwise ownership goes
  // back to the proxy (when it had it).
  internal static void swigKeepUnlessTaken(CSTYPE obj, bool owned, global::System.IntPtr held, Lifetime owner, object tag) {
    if (obj == null)
      return;
    if (held != global::System.IntPtr.Zero && held == obj.swigCPtrValue.Handle)
      owner.Adopt(held, obj.swigLifetime, obj.GetType().Assembly == typeof(CSTYPE).Assembly ? null : obj, tag);
    else if (owned)
      obj.swigCMemOwn = true;
  }
%}
%typemap(csin) TYPE *DISOWN "CSTYPE.swigDisown($csinput)"
%enddef

// An argument ARG that the core may refuse to take (an id already held, say): the proxy gives
// up ownership for the call and takes it back afterwards unless HELD, the object the core holds
// in its place, is this very object. TAG marks the lifetime of the object taken (see Lifetime.Tag).
%define CORVANTIS_TAKEN_UNLESS_REFUSED(TYPE, CSTYPE, ARG, HELD, TAG)
%typemap(csin, pre="    CSTYPE.swigCheckTransferable($csinput, swigOwnerLifetime);\n    bool owned$csinput = CSTYPE.swigOwns($csinput);",
         post="      CSTYPE.swigKeepUnlessTaken($csinput, owned$csinput, $csinput == null ? global::System.IntPtr.Zero : CSTYPE.getCPtr(HELD).Handle, swigLifetime, TAG);")
    TYPE *ARG "CSTYPE.swigDisown($csinput)"
%enddef

// ---- byte and string vectors ------------------------------------------------------------------
// Sizes and capacities cross as unsigned 32-bit integers on every platform (SWIG's C# default
// is `unsigned long`, which is 64 bits wide on Linux while the managed side declares uint).
%apply unsigned int { size_t };
%apply const unsigned int & { const size_t & };
%template(UCharVector) std::vector<unsigned char>;
%template(StringVector) std::vector<std::string>;

// ---- operators --------------------------------------------------------------------------------
// The value classes' arithmetic serves the core's interpolation; the managed side uses the
// exported operations instead.
%ignore *::operator=;
%ignore *::operator*=;
%ignore *::operator+=;
%ignore *::operator*;
%ignore *::operator+;
%ignore *::operator==;
%ignore *::operator!=;
