// Managed callbacks for the core's two callable arguments: the device change callbacks
// (Device::DeviceCallbackFunction) and the rig's additional functions (std::function<void()>).
//
// Nothing at the boundary can build a native std::function, so these exports take the callable
// as a plain function pointer — a managed delegate marshalled by the runtime — which the export
// wraps into the core's callable. A null pointer is reported with the callable's null message.
// On the managed side the proxies take ordinary delegates (DeviceChangedHandler,
// System.Action) and keep them alive for as long as the core may call them.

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
/// Without a subscriber they are written to standard error.
public static class CallbackErrors {
  public static event global::System.Action<global::System.Exception> Raised;

  internal static void Report(global::System.Exception e) {
    var handlers = Raised;
    if (handlers != null)
      handlers(e);
    else
      global::System.Console.Error.WriteLine("Corvantis: managed code called from the library threw: " + e);
  }
}

/// Keeps the delegates handed to native code reachable while native code may call them, keyed
/// by the native owner, the list and the id under which the core filed them.
internal static class ManagedCallbacks {
  private static readonly global::System.Collections.Generic.Dictionary<string, global::System.Delegate> kept =
      new global::System.Collections.Generic.Dictionary<string, global::System.Delegate>();

  private static string Key(global::System.IntPtr owner, string list, int id) {
    return owner.ToString() + "/" + list + "/" + id;
  }

  internal static void Keep(global::System.IntPtr owner, string list, int id, global::System.Delegate thunk) {
    lock (kept) { kept[Key(owner, list, id)] = thunk; }
  }

  internal static void Forget(global::System.IntPtr owner, string list, int id) {
    lock (kept) { kept.Remove(Key(owner, list, id)); }
  }

  internal static DeviceCallbackThunk DeviceThunk(DeviceChangedHandler handler) {
    if (handler == null)
      return null;
    return device => {
      try { handler(new Device(device, false)); } catch (global::System.Exception e) { CallbackErrors.Report(e); }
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
%typemap(csin, pre="    DeviceCallbackThunk thunk$csinput = ManagedCallbacks.DeviceThunk($csinput);")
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
    ManagedCallbacks.Keep(swigCPtr.Handle, "parameters", ret, thunkfunc);
    return ret;
  }
%typemap(csout, excode=SWIGEXCODE) int addMetadataChangedCallback {
    int ret = $imcall;$excode
    ManagedCallbacks.Keep(swigCPtr.Handle, "metadata", ret, thunkfunc);
    return ret;
  }
%typemap(csout, excode=SWIGEXCODE) void deleteParameterChangedCallback {
    $imcall;$excode
    ManagedCallbacks.Forget(swigCPtr.Handle, "parameters", id);
  }
%typemap(csout, excode=SWIGEXCODE) void deleteMetadataChangedCallback {
    $imcall;$excode
    ManagedCallbacks.Forget(swigCPtr.Handle, "metadata", id);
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
      ManagedCallbacks.Keep(swigCPtr.Handle, "functions", pid, thunkfunction);
    return ret;
  }
%typemap(csout, excode=SWIGEXCODE) bool removeFunction {
    bool ret = $imcall;$excode
    if (ret)
      ManagedCallbacks.Forget(swigCPtr.Handle, "functions", pid);
    return ret;
  }
