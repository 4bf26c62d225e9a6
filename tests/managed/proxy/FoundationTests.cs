// The boundary as a .NET developer meets it through CorvantisSharp.dll: exceptions, strings,
// shared handles and ownership, managed callbacks, vectors.
using System;
using System.Collections.Generic;
using System.Linq;

namespace Corvantis.Tests {

public static class FoundationTests {
  [Test]
  public static void TheAssemblyReachesTheExtensionLibrary() {
    Check.True(System.Text.RegularExpressions.Regex.IsMatch(Library.Version, @"^\d+\.\d+$"), Library.Version);
  }

  [Test]
  public static void NullArgumentsBecomeArgumentNullExceptions() {
    var e = Check.Throws<ArgumentNullException>(() => new Device(null, 1, "dimmer"));
    Check.Equal("null string", e.Message);
    var device = new Device("d1", 1, "dimmer");
    e = Check.Throws<ArgumentNullException>(() => device.isIdentical(null));
    Check.Equal("Corvantis::Device const & type is null", e.Message);
    e = Check.Throws<ArgumentNullException>(() => new CorvantisColor().isEqual(null));
    Check.Equal("Corvantis::CorvantisColor & reference is null", e.Message);
  }

  [Test]
  public static void NativeExceptionsBecomeApplicationExceptions() {
    // A CorvantisType made natively without a managed half (as the raw exports can make one):
    // its pure virtual operations throw inside the core, and the exception reaches the caller as
    // a managed one. (C# code cannot make one: the class is abstract.)
    var assembly = typeof(CorvantisType).Assembly;
    var flags = System.Reflection.BindingFlags.Public | System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static;
    var handle = (IntPtr)assembly.GetType("Corvantis.CorvantisSharpPINVOKE").GetMethod("new_CorvantisType", flags).Invoke(null, null);
    var value = (CorvantisType)Activator.CreateInstance(assembly.GetType("Corvantis.CorvantisTypeNative"),
        System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance, null, new object[] { handle, true }, null);
    var e = Check.Throws<ApplicationException>(() => value.getTypeName());
    Check.Equal("Attempt to invoke pure virtual method Corvantis::CorvantisType::getTypeName", e.Message);
    e = Check.Throws<ApplicationException>(() => value.isDefault());
    Check.Equal("Attempt to invoke pure virtual method Corvantis::CorvantisType::isDefault", e.Message);
    value.Dispose();
  }

  [Test]
  public static void FloatParametersBehaveAsDocumented() {
    var f = new CorvantisFloat(2);
    Check.Equal(2f, f.getVal(), "constructors never clamp");
    f.reset();
    Check.Equal(0f, f.getVal(), "reset");
    f.setVal(2);
    Check.Equal(1f, f.getVal(), "setVal clamps");
    Check.Equal("1.00", f.asString());
    Check.Equal("float", f.getTypeName());
    var limits = new CorvantisFloat(0, 0, 0.8f, 0.2f);
    limits.setValAsPercent(0.5f);
    Check.Near(0.5, limits.getVal(), 1e-6, "half way");
    Check.True(new CorvantisFloat().toJSON("intensity") != null, "a JSON node handle");
  }

  [Test]
  public static void AValueHandedToADeviceIsSharedNotOwnedTwice() {
    var device = new Device("d1", 1, "dimmer");
    var f = new CorvantisFloat(0.3f, 0, 1, 0);
    Check.False(device.setParam("level", f), "a new parameter");
    f.setVal(0.6f);
    Check.Near(0.6, device.getFloat("level").getVal(), 1e-6, "the device holds the same object");
    f.Dispose();
    GC.Collect();
    GC.WaitForPendingFinalizers();
    Check.Near(0.6, device.getFloat("level").getVal(), 1e-6, "alive after the managed handle went");

    // A parameter of another device, reached through a non-owning handle, is copied.
    var other = new Device("d2", 2, "dimmer");
    other.setParam("level", device.getParam("level"));
    device.deleteParameter("level");
    Check.Near(0.6, other.getFloat("level").getVal(), 1e-6, "the copy outlives the original");
    device.Dispose();
    other.Dispose();

    // The device may also go first: the managed handle's share keeps the value.
    var g = new CorvantisFloat(0.1f, 0, 1, 0);
    var holder = new Device("d3", 3, "dimmer");
    holder.setParam("level", g);
    holder.Dispose();
    g.setVal(0.7f);
    Check.Near(0.7, g.getVal(), 1e-6, "alive after the device went");
    g.Dispose();
  }

  // Whether a proxy deletes its native object when disposed (SWIG's ownership flag).
  static bool OwnsNative(object proxy) {
    for (Type t = proxy.GetType(); t != null; t = t.BaseType) {
      var flag = t.GetField("swigCMemOwn", System.Reflection.BindingFlags.NonPublic |
                                             System.Reflection.BindingFlags.Instance |
                                             System.Reflection.BindingFlags.DeclaredOnly);
      if (flag != null)
        return (bool)flag.GetValue(proxy);
    }
    throw new CheckFailed(proxy.GetType() + " is not a proxy");
  }

  [Test]
  public static void AnObjectTheCoreRefusesStaysTheCallers() {
    using (var rig = new Rig()) {
      var first = new Device("a", 1, "dimmer");
      Check.True(rig.addDevice(first), "taken");
      Check.False(OwnsNative(first), "the rig owns what it took");
      var twin = new Device("a", 2, "dimmer");
      Check.False(rig.addDevice(twin), "an id the rig holds");
      Check.True(OwnsNative(twin), "a refused device is still the caller's");
      twin.Dispose();
      Device held = rig.getDevice("a");
      Check.False(rig.addDevice(held), "added twice");
      Check.False(OwnsNative(held), "a non-owning handle never takes ownership");
      Check.Equal(1u, rig.getNumDevices(), "the rig's device is untouched");

      var patch = new DMXPatch();
      Check.True(rig.addPatch("dmx", patch), "patch taken");
      var other = new DMXPatch();
      Check.False(rig.addPatch("dmx", other), "a patch id the rig holds");
      Check.True(OwnsNative(other), "a refused patch is still the caller's");
      other.Dispose();

      var art = new RecordingInterface("art");
      Check.True(patch.addInterface(art), "interface taken");
      Check.False(OwnsNative(art), "the patch owns what it took");
      var artTwin = new RecordingInterface("art");
      Check.False(patch.addInterface(artTwin), "an interface id the patch holds");
      Check.True(OwnsNative(artTwin), "a refused interface is still the caller's");
      patch.assignInterface(artTwin, 0);
      Check.True(OwnsNative(artTwin), "assigning refuses it too");
      artTwin.Dispose();
      var second = new RecordingInterface("second");
      patch.assignInterface(second, 1);
      Check.False(OwnsNative(second), "assigning takes a new interface");
      GC.KeepAlive(art);
      GC.KeepAlive(second);
    }
  }

  [Test]
  public static void DeviceCallbacksReachManagedDelegates() {
    var device = new Device("d1", 1, "dimmer");
    device.addFloatParam("intensity", 0, 0);
    var seen = new List<string>();
    int first = device.addParameterChangedCallback(d => seen.Add("params:" + d.getId()));
    device.addMetadataChangedCallback(d => seen.Add("metadata:" + d.getId()));
    GC.Collect();
    GC.WaitForPendingFinalizers();
    device.setIntensity(0.5f);
    device.setMetadata("gel", "R02");
    device.reset();
    Check.Sequence(new[] { "params:d1", "metadata:d1", "params:d1", "metadata:d1" }, seen, "notifications");
    device.deleteParameterChangedCallback(first);
    seen.Clear();
    device.setIntensity(0.2f);
    Check.Equal(0, seen.Count, "deleted callback");
    Check.Throws<ArgumentNullException>(() => device.addParameterChangedCallback(null));
  }

  [Test]
  public static void VectorsBehaveLikeLists() {
    var v = new UCharVector();
    v.Add(1);
    v.Add(2);
    var e = Check.Throws<ArgumentOutOfRangeException>(() => { var x = v[2]; });
    Check.Equal("index", e.ParamName);
    var strings = new StringVector(new[] { "a", "b" });
    Check.Sequence(new[] { "a", "b" }, strings.ToList());
    Check.Throws<ArgumentException>(() => strings.GetRange(3, 0));
  }
}

}
