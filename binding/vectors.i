// Fixed-size vectors and matrices (Eigen) at the boundary.
//
// Natively a vector argument is the address of its components and a vector result the address of
// a new heap copy (16-byte aligned, from aligned_alloc). The C# proxies show them as arrays:
// double[3] for Vector3d, double[2] for Vector2d, float[3] for Vector3f and float[9] (column by
// column) for Matrix3f. A proxy copies a result into its array and frees the native copy, so
// nothing is left behind.

%pragma(csharp) imclasscode=%{
  // Copies of fixed-size vectors between managed arrays and native memory.
  internal static class VectorMarshal {
    internal static global::System.IntPtr InDouble(double[] values, int count) {
      if (values == null)
        return global::System.IntPtr.Zero;
      if (values.Length != count)
        throw new global::System.ArgumentException("expected " + count + " values, got " + values.Length);
      global::System.IntPtr p = global::System.Runtime.InteropServices.Marshal.AllocHGlobal(count * 8);
      global::System.Runtime.InteropServices.Marshal.Copy(values, 0, p, count);
      return p;
    }

    internal static global::System.IntPtr InFloat(float[] values, int count) {
      if (values == null)
        return global::System.IntPtr.Zero;
      if (values.Length != count)
        throw new global::System.ArgumentException("expected " + count + " values, got " + values.Length);
      global::System.IntPtr p = global::System.Runtime.InteropServices.Marshal.AllocHGlobal(count * 4);
      global::System.Runtime.InteropServices.Marshal.Copy(values, 0, p, count);
      return p;
    }

    internal static double[] OutDouble(global::System.IntPtr p, int count) {
      if (p == global::System.IntPtr.Zero)
        return null;
      var values = new double[count];
      global::System.Runtime.InteropServices.Marshal.Copy(p, values, 0, count);
      global::System.Runtime.InteropServices.Marshal.FreeHGlobal(p);
      return values;
    }

    internal static float[] OutFloat(global::System.IntPtr p, int count) {
      if (p == global::System.IntPtr.Zero)
        return null;
      var values = new float[count];
      global::System.Runtime.InteropServices.Marshal.Copy(p, values, 0, count);
      global::System.Runtime.InteropServices.Marshal.FreeHGlobal(p);
      return values;
    }

    internal static void Free(global::System.IntPtr p) {
      if (p != global::System.IntPtr.Zero)
        global::System.Runtime.InteropServices.Marshal.FreeHGlobal(p);
    }
  }
%}

%{
#include <cstdlib>
#include <new>

namespace {
// A heap copy the managed side can release with free(): aligned_alloc storage, 16-byte aligned.
template <typename T> void *corvantisHeapCopy(const T &value) {
    std::size_t size = (sizeof(T) + 15) / 16 * 16;
    void *storage = std::aligned_alloc(16, size);
    if (!storage)
        throw std::bad_alloc();
    return new (storage) T(value);
}
} // namespace
%}

%define CORVANTIS_FIXED_VECTOR(TYPE, CSSCALAR, IN, OUT, COUNT, MESSAGE)
%typemap(ctype) TYPE, const TYPE & "void *"
%typemap(imtype) TYPE, const TYPE & "global::System.IntPtr"
%typemap(cstype) TYPE, const TYPE & "CSSCALAR[]"
%typemap(in, canthrow=1) const TYPE & %{
  $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, MESSAGE, 0);
    return $null;
  } %}
%typemap(csin, pre="    global::System.IntPtr temp$csinput = $imclassname.VectorMarshal.IN($csinput, COUNT);",
         post="      $imclassname.VectorMarshal.Free(temp$csinput);") const TYPE & "temp$csinput"
%typemap(out) TYPE %{ $result = corvantisHeapCopy($1); %}
%typemap(csout, excode=SWIGEXCODE) TYPE {
    CSSCALAR[] ret = $imclassname.VectorMarshal.OUT($imcall, COUNT);$excode
    return ret;
  }
%enddef

CORVANTIS_FIXED_VECTOR(Eigen::Vector3d, double, InDouble, OutDouble, 3, "Attempt to dereference null Eigen::Vector3d")
CORVANTIS_FIXED_VECTOR(Eigen::Vector2d, double, InDouble, OutDouble, 2, "Attempt to dereference null Eigen::Vector2d")
CORVANTIS_FIXED_VECTOR(Eigen::Vector3f, float, InFloat, OutFloat, 3, "Attempt to dereference null Eigen::Vector3f")
CORVANTIS_FIXED_VECTOR(Eigen::Matrix3f, float, InFloat, OutFloat, 9, "Attempt to dereference null Eigen::Matrix3f")
