// The bookkeeping behind the proxies' lifetimes (Lifetime.cs) that needs native help
// (binding/ext/Lifetime.cpp, binding/ext/Results.cpp): rigs by address, the device sets that must
// forget deleted devices, the release of results returned by value, and JSON nodes handed back to
// native code.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Corvantis {

internal static class ExtLifetime {
  const string Library = "CorvantisSharpExt";

  [DllImport(Library, EntryPoint = "CorvantisExt_DeviceSet_rig")]
  internal static extern IntPtr DeviceSetRig(HandleRef set);
  [DllImport(Library, EntryPoint = "CorvantisExt_DynamicDeviceSet_rig")]
  internal static extern IntPtr DynamicDeviceSetRig(HandleRef set);
  [DllImport(Library, EntryPoint = "CorvantisExt_DeviceSets_forget")]
  internal static extern void DeviceSetsForget(IntPtr[] sets, int[] isList, int setCount, IntPtr[] devices, int count);
  [DllImport(Library, EntryPoint = "CorvantisExt_Rig_devices")]
  static extern int RigDevices(HandleRef rig, IntPtr[] devices, int capacity);
  [DllImport(Library, EntryPoint = "CorvantisExt_Snapshot_devices")]
  static extern int SnapshotDevices(HandleRef snapshot, IntPtr[] devices, int capacity);
  [DllImport(Library, EntryPoint = "CorvantisExt_Rig_anyDevice")]
  internal static extern IntPtr RigAnyDevice(HandleRef rig, out ulong serial);
  [DllImport(Library, EntryPoint = "CorvantisExt_Rig_holdsDevice")]
  internal static extern int RigHoldsDevice(HandleRef rig, IntPtr device, ulong serial);
  [DllImport(Library, EntryPoint = "CorvantisExt_Rig_numPatches")]
  internal static extern int RigNumPatches(HandleRef rig);
  [DllImport(Library, EntryPoint = "CorvantisExt_Device_param")]
  internal static extern IntPtr DeviceParam(HandleRef device, string name);
  [DllImport(Library, EntryPoint = "CorvantisExt_Value_address")]
  internal static extern IntPtr ValueAddress(IntPtr handle, int type);
  [DllImport(Library, EntryPoint = "CorvantisExt_Patch_devicePatch")]
  internal static extern IntPtr PatchDevicePatch(IntPtr patch, string id);

  // The devices a rig or a snapshot holds, for device sets that must forget them.
  internal static IntPtr[] DevicesOf(HandleRef rig) { return Listed(capacity => RigDevices(rig, null, 0), (a, n) => RigDevices(rig, a, n)); }
  internal static IntPtr[] DevicesOfSnapshot(HandleRef snapshot) {
    return Listed(capacity => SnapshotDevices(snapshot, null, 0), (a, n) => SnapshotDevices(snapshot, a, n));
  }

  static IntPtr[] Listed(Func<int, int> count, Func<IntPtr[], int, int> fill) {
    int n = count(0);
    var devices = new IntPtr[n];
    if (n > 0)
      fill(devices, n);
    return devices;
  }
}

/// Live rigs by native address: a device set belongs to the lifetime of its rig. (Weakly: the
/// table must not keep a rig's proxy from being finalized.)
internal static class Rigs {
  static readonly Dictionary<IntPtr, WeakReference> live = new Dictionary<IntPtr, WeakReference>();

  internal static void Add(IntPtr rig, Lifetime life) { lock (live) live[rig] = new WeakReference(life); }

  internal static void Remove(IntPtr rig, Lifetime life) {
    lock (live) {
      WeakReference filed;
      if (live.TryGetValue(rig, out filed) && (filed.Target == life || !filed.IsAlive))
        live.Remove(rig);
    }
  }

  internal static Lifetime Of(IntPtr rig) {
    if (rig == IntPtr.Zero)
      return null;
    lock (live) {
      WeakReference life;
      return live.TryGetValue(rig, out life) ? life.Target as Lifetime : null;
    }
  }
}

/// Native copies of device sets (DeviceSet objects, and plain sets of devices returned by value)
/// that proxies own: they hold device addresses, so a device deleted anywhere is removed from all
/// of them before anything can reach it through them.
internal static class DeviceHolders {
  internal sealed class Holder {
    internal readonly IntPtr Native;
    internal readonly bool IsList;
    internal Holder(IntPtr native, bool isList) { Native = native; IsList = isList; }
  }

  static readonly HashSet<Holder> holders = new HashSet<Holder>();
  static volatile int count;

  internal static bool Any { get { return count > 0; } }

  internal static Holder Add(IntPtr native, bool isList) {
    var holder = new Holder(native, isList);
    lock (holders) {
      holders.Add(holder);
      count = holders.Count;
    }
    return holder;
  }

  /// Called before the holder's native copy is deleted.
  internal static void Remove(Holder holder) {
    if (holder == null)
      return;
    lock (holders) {
      holders.Remove(holder);
      count = holders.Count;
    }
  }

  /// The devices at these addresses are deleted (or about to be, with nothing running meanwhile).
  internal static void Forget(IntPtr[] devices) {
    if (devices == null || devices.Length == 0)
      return;
    lock (holders) {
      if (holders.Count == 0)
        return;
      var sets = new IntPtr[holders.Count];
      var isList = new int[holders.Count];
      int n = 0;
      foreach (var holder in holders) {
        sets[n] = holder.Native;
        isList[n++] = holder.IsList ? 1 : 0;
      }
      ExtLifetime.DeviceSetsForget(sets, isList, n, devices, devices.Length);
    }
  }

  /// A device handed to a device set (DeviceSet.add): when it is deleted as an owning proxy's
  /// object, the sets must forget it. (The devices of rigs and snapshots are forgotten with them.)
  internal static void Listed(Device device) {
    if (device != null)
      device.swigLifetime.Listed = true;
  }
}

/// Release functions for the results the fixed exports return by value as opaque handles, by the
/// C# class of the handle.
internal static class OpaqueTypes {
  const string Library = "CorvantisSharpExt";

  [DllImport(Library, EntryPoint = "CorvantisExt_JSON_delete")] static extern void JSON(IntPtr c);
  [DllImport(Library, EntryPoint = "CorvantisExt_delete_setT_std__string_t")] static extern void StringSet(IntPtr c);
  [DllImport(Library, EntryPoint = "CorvantisExt_delete_setT_Corvantis__Device_p_t")] static extern void DeviceList(IntPtr c);
  [DllImport(Library, EntryPoint = "CorvantisExt_delete_multimapT_std__string_unsigned_int_t")] static extern void Assignments(IntPtr c);
  [DllImport(Library, EntryPoint = "CorvantisExt_delete_unordered_mapT_std__string_double_t")] static extern void DoubleMap(IntPtr c);
  [DllImport(Library, EntryPoint = "CorvantisExt_delete_unordered_mapT_std__string_int_t")] static extern void IntMap(IntPtr c);
  [DllImport(Library, EntryPoint = "CorvantisExt_delete_unordered_mapT_std__string_Corvantis__conversionType_t")] static extern void ConversionMap(IntPtr c);
  [DllImport(Library, EntryPoint = "CorvantisExt_delete_unordered_mapT_std__string_Corvantis__ColorMode_t")] static extern void ColorModeMap(IntPtr c);
  [DllImport(Library, EntryPoint = "CorvantisExt_delete_unordered_mapT_int_Eigen__Vector3d_t")] static extern void VectorMap(IntPtr c);
  [DllImport(Library, EntryPoint = "CorvantisExt_delete_unordered_mapT_int_Eigen__Matrix3d_t")] static extern void MatrixMap(IntPtr c);
  [DllImport(Library, EntryPoint = "CorvantisExt_delete_unordered_mapT_int_Corvantis__ReferenceWhite_t")] static extern void WhiteMap(IntPtr c);

  static readonly Dictionary<string, Action<IntPtr>> deleters = new Dictionary<string, Action<IntPtr>> {
    { "SWIGTYPE_p_JSONNode", JSON },
    { "SWIGTYPE_p_std__setT_std__string_t", StringSet },
    { "SWIGTYPE_p_std__setT_Corvantis__Device_p_t", DeviceList },
    { "SWIGTYPE_p_std__multimapT_std__string_unsigned_int_t", Assignments },
    { "SWIGTYPE_p_std__unordered_mapT_std__string_double_t", DoubleMap },
    { "SWIGTYPE_p_std__unordered_mapT_std__string_int_t", IntMap },
    { "SWIGTYPE_p_std__unordered_mapT_std__string_Corvantis__conversionType_t", ConversionMap },
    { "SWIGTYPE_p_std__unordered_mapT_std__string_Corvantis__ColorMode_t", ColorModeMap },
    { "SWIGTYPE_p_std__unordered_mapT_int_Eigen__Vector3d_t", VectorMap },
    { "SWIGTYPE_p_std__unordered_mapT_int_Eigen__Matrix3d_t", MatrixMap },
    { "SWIGTYPE_p_std__unordered_mapT_int_Corvantis__ReferenceWhite_t", WhiteMap },
  };

  static readonly HashSet<string> withoutDeleter = new HashSet<string>();

  internal static Action<IntPtr> Deleter(string className) {
    Action<IntPtr> deleter;
    return deleters.TryGetValue(className, out deleter) ? deleter : null;
  }

  /// Notes an owned result; one of a class without a release function is kept for the tests,
  /// which require there is none.
  internal static void Owned(string className, Action<IntPtr> deleter) {
    if (deleter == null)
      lock (withoutDeleter) withoutDeleter.Add(className);
  }

  internal static string[] OwnedWithoutDeleter() {
    lock (withoutDeleter) return new List<string>(withoutDeleter).ToArray();
  }
}

/// Native memory held by results that nobody disposed: mono's collector does not count it, so
/// once such results hold more than a budget since the last collection, a collection is asked for
/// and their finalizers release them.
internal static class NativeMemory {
  const long Budget = 16L << 20;
  static long outstanding;
  static long lowWater;

  internal static void Add(long bytes) {
    if (bytes <= 0)
      return;
    bool collect = false;
    lock (typeof(NativeMemory)) {
      outstanding += bytes;
      if (outstanding - lowWater > Budget) {
        lowWater = outstanding;
        collect = true;
      }
    }
    if (collect)
      GC.Collect();
  }

  internal static void Remove(long bytes) {
    if (bytes <= 0)
      return;
    lock (typeof(NativeMemory)) {
      outstanding -= bytes;
      if (outstanding < lowWater)
        lowWater = outstanding;
    }
  }
}

/// A JSON node a managed override returns to native code, which copies it right after the call:
/// kept reachable until the next one on the same thread, so that its finalizer cannot release it
/// before the copy.
internal static class NativeHandOver {
#pragma warning disable 414  // only referenced, never read
  [ThreadStatic] static object last;
#pragma warning restore 414

  internal static IntPtr Json(SWIGTYPE_p_JSONNode node) {
    last = node;
    return SWIGTYPE_p_JSONNode.getCPtr(node).Handle;
  }
}

/// The text of JSON nodes (binding/ext/Results.cpp).
internal static class JsonText {
  const string Library = "CorvantisSharpExt";

  [DllImport(Library, EntryPoint = "CorvantisExt_JSON_write")] static extern IntPtr write(HandleRef node, int compact);
  [DllImport(Library, EntryPoint = "CorvantisExt_JSON_footprint")] static extern long footprint(IntPtr node);
  [DllImport(Library, EntryPoint = "CorvantisExt_free")] static extern void free(IntPtr text);

  internal static long Footprint(IntPtr node) { return footprint(node); }

  internal static string Write(SWIGTYPE_p_JSONNode node, bool compact) {
    IntPtr text;
    try {
      text = write(SWIGTYPE_p_JSONNode.getCPtr(node), compact ? 1 : 0);
    } catch (ObjectDisposedException) {
      return "JSONNode (disposed)";
    }
    if (text == IntPtr.Zero)
      return "";
    try {
      return Utf8(text);
    } finally {
      free(text);
    }
  }

  // The node text is UTF-8 (bytes above 127 are written unchanged).
  static string Utf8(IntPtr text) {
    int length = 0;
    while (Marshal.ReadByte(text, length) != 0)
      length++;
    var bytes = new byte[length];
    Marshal.Copy(text, bytes, 0, length);
    return System.Text.Encoding.UTF8.GetString(bytes);
  }
}

}
