// The hand-written halves of the proxy classes' lifetimes (see binding/lifetime.i): what each
// class does when a proxy is made for a handle, before it deletes its object, and around the
// operations that delete objects through their owner.
using System;
using System.Collections.Generic;

namespace Corvantis {

public partial class Rig {
  partial void swigCreated() {
    if (swigCMemOwn)
      Rigs.Add(swigCPtrValue.Handle, swigLifetime);
  }

  partial void swigBeforeDelete() {
    Rigs.Remove(swigCPtrValue.Handle, swigLife);
    if (DeviceHolders.Any)
      DeviceHolders.Forget(ExtLifetime.DevicesOf(swigCPtrValue));
  }

  internal Lifetime swigPatchLifetime(IntPtr patch) {
    Lifetime life = swigLifetime.Child(patch);
    life.Tag = Lifetime.PatchTag;
    return life;
  }

  // The device about to be deleted and its device patches in the patches the rig holds.
  internal sealed class DeviceDeletion {
    internal IntPtr Device;
    internal List<KeyValuePair<Lifetime, IntPtr>> DevicePatches = new List<KeyValuePair<Lifetime, IntPtr>>();
  }

  internal DeviceDeletion swigBeforeDeviceDeleted(string id) {
    var deletion = new DeviceDeletion { Device = CorvantisSharpPINVOKE.Rig_getDevice(swigCPtr, id) };
    if (deletion.Device != IntPtr.Zero && id != null) {
      foreach (var patch in swigLifetime.Children(Lifetime.PatchTag)) {
        IntPtr devicePatch = ExtLifetime.PatchDevicePatch((IntPtr)patch.Key, id);
        if (devicePatch != IntPtr.Zero)
          deletion.DevicePatches.Add(new KeyValuePair<Lifetime, IntPtr>(patch.Value, devicePatch));
      }
    }
    return deletion;
  }

  internal void swigAfterDeviceDeleted(string id, DeviceDeletion deletion) {
    if (deletion.Device == IntPtr.Zero || CorvantisSharpPINVOKE.Rig_getDevice(swigCPtr, id) == deletion.Device)
      return;  // refused (the loop runs) or nothing to delete
    swigLifetime.EndChild(deletion.Device);
    foreach (var entry in deletion.DevicePatches)
      entry.Key.EndChild(entry.Value);
    DeviceHolders.Forget(new[] { deletion.Device });
  }

  // What a load may replace: one device (with its serial) to tell whether it did, and the devices
  // that device sets must then forget.
  internal sealed class LoadProbe {
    internal IntPtr Device;
    internal ulong Serial;
    internal bool HadPatches;
    internal IntPtr[] Devices;
  }

  internal LoadProbe swigBeforeLoad() {
    var probe = new LoadProbe();
    probe.Device = ExtLifetime.RigAnyDevice(swigCPtr, out probe.Serial);
    probe.HadPatches = ExtLifetime.RigNumPatches(swigCPtr) > 0;
    if (DeviceHolders.Any)
      probe.Devices = ExtLifetime.DevicesOf(swigCPtr);
    return probe;
  }

  internal void swigAfterLoad(LoadProbe probe) {
    // A load that did not replace the contents (refused, or the file could not be read) leaves
    // the device it had; a rig without devices is taken as replaced when it had patches.
    bool replaced = probe.Device != IntPtr.Zero
        ? ExtLifetime.RigHoldsDevice(swigCPtr, probe.Device, probe.Serial) == 0
        : probe.HadPatches;
    if (!replaced)
      return;
    swigLifetime.EndChildren(key => key is IntPtr);
    DeviceHolders.Forget(probe.Devices);
  }
}

public partial class Device {
  partial void swigBeforeDelete() {
    if (DeviceHolders.Any && swigLife != null && swigLife.Listed)
      DeviceHolders.Forget(new[] { swigCPtrValue.Handle });
  }

  // A value the device holds: its proxy shares the lifetime filed under the value's address.
  internal void swigHeldValue(CorvantisType value, IntPtr handle, int type) {
    value.swigLife = swigLifetime.Child(ExtLifetime.ValueAddress(handle, type));
    value.swigLifeShared = true;
  }

  internal IntPtr swigParamAddress(string name) {
    return name == null ? IntPtr.Zero : ExtLifetime.DeviceParam(swigCPtr, name);
  }

  // After setParam or deleteParameter: a value the device no longer holds under the name ends; a
  // managed value object it holds now stays reachable while it does (native code calls its
  // overrides).
  internal void swigParamStored(string name, IntPtr before, CorvantisType value) {
    IntPtr now = swigParamAddress(name);
    if (before != IntPtr.Zero && before != now)
      swigLifetime.EndChild(before);
    if (value != null && now != IntPtr.Zero && value.GetType().Assembly != typeof(CorvantisType).Assembly)
      swigLifetime.Child(now).Hold(value);
  }
}

public partial class DeviceSet {
  DeviceHolders.Holder swigHolder;

  // A set made by the library or with `new` belongs to the rig it was made for (none for a set
  // without a rig) and forgets the devices deleted meanwhile.
  partial void swigCreated() {
    if (!swigCMemOwn)
      return;
    swigHolder = DeviceHolders.Add(swigCPtrValue.Handle, false);
    Lifetime rig = Rigs.Of(ExtLifetime.DeviceSetRig(swigCPtrValue));
    if (rig != null)
      rig.Adopt(swigLifetime, swigLifetime, null, Lifetime.SetTag);
  }

  partial void swigBeforeDelete() { DeviceHolders.Remove(swigHolder); }
}

public partial class DynamicDeviceSet {
  partial void swigCreated() {
    if (!swigCMemOwn)
      return;
    Lifetime rig = Rigs.Of(ExtLifetime.DynamicDeviceSetRig(swigCPtrValue));
    if (rig != null)
      rig.Adopt(swigLifetime, swigLifetime, null, Lifetime.SetTag);
  }
}

public partial class SWIGTYPE_p_std__setT_Corvantis__Device_p_t {
  DeviceHolders.Holder swigHolder;

  partial void swigCreated() {
    if (swigOwned)
      swigHolder = DeviceHolders.Add(swigCPtrValue.Handle, true);
  }

  partial void swigBeforeDelete() { DeviceHolders.Remove(swigHolder); }
}

public partial class Snapshot {
  partial void swigBeforeDelete() {
    if (DeviceHolders.Any)
      DeviceHolders.Forget(ExtLifetime.DevicesOfSnapshot(swigCPtrValue));
  }

  // The device copies a save is about to replace, when device sets may hold them.
  internal IntPtr[] swigDeviceCopies() {
    return DeviceHolders.Any ? ExtLifetime.DevicesOfSnapshot(swigCPtr) : null;
  }
}

public partial class PlaybackSnapshot {
  partial void swigBeforeDelete() {
    if (DeviceHolders.Any)
      DeviceHolders.Forget(ExtLifetime.DevicesOfSnapshot(swigCPtrValue));
  }
}

public partial class Patch {
  // The device patch a DMX patch holds for the device `id` (none for other patches).
  internal IntPtr swigDevicePatchOf(string id) {
    return id == null ? IntPtr.Zero : ExtLifetime.PatchDevicePatch(swigCPtr.Handle, id);
  }

  internal void swigDevicePatchReplaced(string id, IntPtr before) {
    if (before != IntPtr.Zero && swigDevicePatchOf(id) != before)
      swigLifetime.EndChild(before);
  }
}

public partial class SWIGTYPE_p_JSONNode {
  long swigFootprint;

  partial void swigCreated() {
    if (!swigOwned)
      return;
    swigFootprint = JsonText.Footprint(swigCPtrValue.Handle);
    NativeMemory.Add(swigFootprint);
  }

  partial void swigBeforeDelete() { NativeMemory.Remove(swigFootprint); }

  /// The node's JSON text, formatted as rig files are written.
  public override string ToString() { return JsonText.Write(this, false); }

  /// The node's JSON text, formatted (as rig files are written) or compact (without white space).
  public string ToString(bool compact) { return JsonText.Write(this, compact); }
}

}
