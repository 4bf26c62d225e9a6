// Managed callbacks for the core's two callable arguments: the device change callbacks
// (Device::DeviceCallbackFunction) and the rig's additional functions (std::function<void()>).
//
// Nothing at the boundary can build a native std::function, so these exports take the callable
// as a plain function pointer — a managed delegate marshalled by the runtime — which the export
// wraps into the core's callable. A null pointer is reported with the callable's null message.
// On the managed side the proxies take ordinary delegates (DeviceChangedHandler,
// System.Action) and keep them alive for as long as the core may call them: until the callback
// is deleted or replaced, or the device or rig is disposed or deleted.

%pragma(csharp) moduleimports=%{
/// Called after a device's parameters or metadata changed, on the thread that made the change.
public delegate void DeviceChangedHandler(Device device);

/// The native shapes of the two callables.
[global::System.Runtime.InteropServices.UnmanagedFunctionPointer(global::System.Runtime.InteropServices.CallingConvention.Cdecl)]
public delegate void DeviceCallbackThunk(global::System.IntPtr device);
[global::System.Runtime.InteropServices.UnmanagedFunctionPointer(global::System.Runtime.InteropServices.CallingConvention.Cdecl)]
public delegate void FunctionThunk();

/// Exceptions thrown by managed code that native code called (device callbacks, rig functions,
/// overrides of director classes). They cannot travel through the native caller, which may be the
/// rig's update thread; they are handed to this event instead, and the native caller goes on.
/// Without a subscriber they are written to standard error. A subscriber that throws itself is
/// written to standard error too, with the exception it was given; the other subscribers still
/// receive it.
public static class CallbackErrors {
  public static event global::System.Action<global::System.Exception> Raised;

  internal static void Report(global::System.Exception e) {
    var handlers = Raised;
    if (handlers == null) {
      Write("Corvantis: managed code called from the library threw: " + e);
      return;
    }
    foreach (global::System.Action<global::System.Exception> handler in handlers.GetInvocationList()) {
      try {
        handler(e);
      } catch (global::System.Exception failure) {
        Write("Corvantis: a CallbackErrors.Raised handler threw " + failure + "\nwhile reporting " + e);
      }
    }
  }

  static void Write(string text) {
    try {
      global::System.Console.Error.WriteLine(text);
    } catch (global::System.Exception) {
      // Nowhere left to report to; the native caller goes on.
    }
  }
}

/// The delegates handed to native code: each is kept in the lifetime of the object that holds it
/// (the device, the rig) under its list and id, so that it stays reachable while native code may
/// call it and is released with the object.
internal static class ManagedCallbacks {
  internal static DeviceCallbackThunk DeviceThunk(DeviceChangedHandler handler, Lifetime device) {
    if (handler == null)
      return null;
    return pointer => {
      try {
        var proxy = new Device(pointer, false);
        proxy.swigLife = device;
        handler(proxy);
      } catch (global::System.Exception e) {
        CallbackErrors.Report(e);
      }
    };
  }

  internal static FunctionThunk Thunk(global::System.Action action) {
    if (action == null)
      return null;
    return () => {
      try { action(); } catch (global::System.Exception e) { CallbackErrors.Report(e); }
    };
  }
}
%}

%{
namespace {
typedef void (SWIGSTDCALL *CorvantisDeviceThunk)(void *device);
typedef void (SWIGSTDCALL *CorvantisFunctionThunk)();
}
%}

// ---- device change callbacks ------------------------------------------------------------------
%typemap(ctype) Corvantis::Device::DeviceCallbackFunction "void *"
%typemap(imtype) Corvantis::Device::DeviceCallbackFunction "DeviceCallbackThunk"
%typemap(cstype) Corvantis::Device::DeviceCallbackFunction "DeviceChangedHandler"
%typemap(csin, pre="    DeviceCallbackThunk thunk$csinput = ManagedCallbacks.DeviceThunk($csinput, swigLifetime);")
    Corvantis::Device::DeviceCallbackFunction "thunk$csinput"
%typemap(in, canthrow=1) Corvantis::Device::DeviceCallbackFunction %{
  if (!$input) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Attempt to dereference null Corvantis::Device::DeviceCallbackFunction", 0);
    return $null;
  }
  {
    CorvantisDeviceThunk thunk = reinterpret_cast<CorvantisDeviceThunk>($input);
    $1 = [thunk](Corvantis::Device *device) { thunk(device); };
  }
%}
%typemap(csout, excode=SWIGEXCODE) int addParameterChangedCallback {
    int ret = $imcall;$excode
    swigLifetime.Keep("parameters/" + ret, thunkfunc);
    return ret;
  }
%typemap(csout, excode=SWIGEXCODE) int addMetadataChangedCallback {
    int ret = $imcall;$excode
    swigLifetime.Keep("metadata/" + ret, thunkfunc);
    return ret;
  }
%typemap(csout, excode=SWIGEXCODE) void deleteParameterChangedCallback {
    $imcall;$excode
    swigLifetime.Forget("parameters/" + id);
  }
%typemap(csout, excode=SWIGEXCODE) void deleteMetadataChangedCallback {
    $imcall;$excode
    swigLifetime.Forget("metadata/" + id);
  }

// ---- the rig's additional functions -----------------------------------------------------------
%typemap(ctype) std::function<void()> "void *"
%typemap(imtype) std::function<void()> "FunctionThunk"
%typemap(cstype) std::function<void()> "global::System.Action"
%typemap(csin, pre="    FunctionThunk thunk$csinput = ManagedCallbacks.Thunk($csinput);") std::function<void()> "thunk$csinput"
%typemap(in, canthrow=1) std::function<void()> %{
  if (!$input) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Attempt to dereference null function< void () >", 0);
    return $null;
  }
  {
    CorvantisFunctionThunk thunk = reinterpret_cast<CorvantisFunctionThunk>($input);
    $1 = [thunk]() { thunk(); };
  }
%}
%typemap(csout, excode=SWIGEXCODE) bool addFunction {
    bool ret = $imcall;$excode
    if (ret)
      swigLifetime.Keep("functions/" + pid, thunkfunction);
    return ret;
  }
%typemap(csout, excode=SWIGEXCODE) bool removeFunction {
    bool ret = $imcall;$excode
    if (ret)
      swigLifetime.Forget("functions/" + pid);
    return ret;
  }
