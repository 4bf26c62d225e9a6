// P/Invoke declarations of libCorvantisSharpExt.so (see binding/ext/CorvantisSharpExt.cpp).
using System;
using System.Runtime.InteropServices;

namespace Corvantis {

internal static class ExtNative {
  const string Library = "CorvantisSharpExt";

  // Returned strings stay owned by the library: they cross as addresses and are copied here.
  [DllImport(Library, EntryPoint = "CorvantisExt_version")]
  static extern IntPtr version();

  internal static string Version() { return Marshal.PtrToStringAnsi(version()); }
}

/// <summary>Facts about the native library the assembly drives.</summary>
public static class Library {
  /// <summary>The native library's version, "MAJOR.MINOR".</summary>
  public static string Version { get { return ExtNative.Version(); } }
}

}
