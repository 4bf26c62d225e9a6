// A proxy never reaches a native object that is gone: a disposed proxy, or one of an object its
// owner deleted or that died with its owner, throws ObjectDisposedException naming its class, for
// every operation of every proxy class (found by reflection). Run under AddressSanitizer as well
// (scripts/test), where any call that still reached freed memory fails the suite.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.CompilerServices;

namespace Corvantis.Tests {

// A patch that keeps the device set of its last update (valid only during the call).
public class KeepingPatch : CountingPatch {
  public SWIGTYPE_p_std__setT_Corvantis__Device_p_t Kept;
  public KeepingPatch(Rig rig) : base(rig) {}
  public override void update(SWIGTYPE_p_std__setT_Corvantis__Device_p_t devices) { Kept = devices; }
}

public static class LifetimeTests {
  // Members that reach no native object (SWIG's managed-only collection properties), and those
  // every object has; removing an event handler never throws (there is nothing left to remove).
  static readonly HashSet<string> NotNative = new HashSet<string> {
    "get_IsFixedSize", "get_IsReadOnly", "get_IsSynchronized", "get_SyncRoot",
    "Dispose", "ToString", "Equals", "GetHashCode", "GetType" };

  static IEnumerable<MethodInfo> Operations(Type type) {
    return type.GetMethods(BindingFlags.Public | BindingFlags.Instance)
        .Where(m => m.DeclaringType.Assembly == ProxyHarvest.Library && !NotNative.Contains(m.Name) &&
                    !m.Name.StartsWith("remove_") && !m.IsGenericMethod);
  }

  // Calls every operation of `proxy` (arguments from the live harvest `args`); returns the calls
  // that did not throw ObjectDisposedException naming the proxy's class.
  static List<string> NotRefused(object proxy, ProxyHarvest args) {
    string name = ProxyHarvest.LibraryClass(proxy.GetType()).Name;
    var failures = new List<string>();
    foreach (var m in Operations(proxy.GetType())) {
      foreach (var arguments in args.Arguments(m.GetParameters()).Take(1)) {
        try {
          m.Invoke(proxy, arguments);
          failures.Add(name + "." + m.Name + " returned");
        } catch (TargetInvocationException e) {
          var disposed = e.InnerException as ObjectDisposedException;
          if (disposed == null)
            failures.Add(name + "." + m.Name + " threw " + e.InnerException.GetType().Name + ": " + e.InnerException.Message);
          else if (disposed.ObjectName != Lifetime(proxy))
            failures.Add(name + "." + m.Name + " named " + disposed.ObjectName);
        }
      }
    }
    return failures;
  }

  // The class an ObjectDisposedException names for the proxy: its own, or its library base for
  // an internal class.
  static string Lifetime(object proxy) {
    Type t = proxy.GetType();
    while (!(t.IsPublic || t.IsNestedPublic))
      t = t.BaseType;
    return t.Name;
  }

  // Calls every operation of `proxy`, whatever it gives (under AddressSanitizer, a call that
  // reaches freed memory ends the run).
  static void CallEverything(object proxy, ProxyHarvest args) {
    foreach (var m in Operations(proxy.GetType()))
      foreach (var arguments in args.Arguments(m.GetParameters()).Take(1))
        try { m.Invoke(proxy, arguments); } catch (TargetInvocationException) {}
  }

  static void CheckNone(List<string> failures, string what) {
    if (failures.Count > 0)
      throw new CheckFailed(what + ":\n  " + string.Join("\n  ", failures.Take(40)) +
                            (failures.Count > 40 ? "\n  ... " + (failures.Count - 40) + " more" : ""));
  }

  [Test]
  public static void TheHarvestReachesEveryProxyClass() {
    var harvest = new ProxyHarvest(RigTests.DemoRig, true);
    var found = harvest.ByClass();
    var missing = ProxyHarvest.ObtainableClasses().Where(t => !found.ContainsKey(t)).Select(t => t.Name).ToList();
    Check.True(missing.Count == 0, "classes with no instance: " + string.Join(", ", missing));
    Check.Sequence(new string[0], OpaqueTypes(), "results returned by value without a release function");
    harvest.Root.Dispose();
  }

  static string[] OpaqueTypes() {
    return (string[])ProxyHarvest.Library.GetType("Corvantis.OpaqueTypes")
        .GetMethod("OwnedWithoutDeleter", BindingFlags.NonPublic | BindingFlags.Static).Invoke(null, null);
  }

  [Test]
  public static void ADisposedProxyRefusesEveryOperation() {
    var live = new ProxyHarvest(RigTests.DemoRig, true);
    var disposed = new ProxyHarvest(RigTests.DemoRig, true);
    foreach (var proxy in disposed.Found)
      ((IDisposable)proxy).Dispose();
    var failures = new List<string>();
    foreach (var proxy in disposed.Found)
      failures.AddRange(NotRefused(proxy, live));
    CheckNone(failures.Distinct().ToList(), "operations on disposed proxies");
    Check.True(disposed.Found.All(p => p.ToString().EndsWith("(disposed)") || !p.GetType().GetMethod("ToString").DeclaringType.Assembly.Equals(ProxyHarvest.Library)),
               "ToString of a disposed proxy says so");
    live.Root.Dispose();
  }

  // Library classes whose every instance a rig's functions return belongs to the rig.
  static readonly HashSet<string> HeldByTheRig = new HashSet<string> {
    "Device", "Patch", "DMXPatch", "DMXInterface", "DMXDevicePatch", "DeviceSet" };
  // Results that are copies of their own and outlive the rig.
  static readonly HashSet<string> Copies = new HashSet<string> {
    "SWIGTYPE_p_JSONNode", "StringVector", "SWIGTYPE_p_std__setT_std__string_t",
    "SWIGTYPE_p_std__multimapT_std__string_unsigned_int_t" };

  [Test]
  public static void WhatTheRigHeldEndsWithTheRig() {
    var live = new ProxyHarvest(RigTests.DemoRig, true);
    var held = new ProxyHarvest(RigTests.DemoRig, false);
    var classes = held.ByClass();
    foreach (var name in HeldByTheRig.Concat(Copies))
      Check.True(classes.Keys.Any(t => t.Name == name), "the rig gave a " + name);
    held.Root.Dispose();
    var failures = new List<string>();
    foreach (var proxy in held.Found) {
      string name = ProxyHarvest.LibraryClass(proxy.GetType()).Name;
      if (HeldByTheRig.Contains(name))
        failures.AddRange(NotRefused(proxy, live));
      else if (Copies.Contains(name))
        Check.False(proxy.ToString().EndsWith("(disposed)") || proxy.ToString() == "", name + " outlives the rig");
      else
        CallEverything(proxy, live);
    }
    CheckNone(failures.Distinct().ToList(), "operations on proxies of what the rig held");
    live.Root.Dispose();
  }

  static Rig DemoRig() { return new Rig(RigTests.DemoRig); }

  static void Refused(object proxy, string what) {
    var e = Check.Throws<ObjectDisposedException>(() => CallFirstOperation(proxy), what);
    Check.Equal(Lifetime(proxy), e.ObjectName, what + ": the class named");
  }

  static void CallFirstOperation(object proxy) {
    // The first getter without arguments (every class of the table has one).
    var m = Operations(proxy.GetType()).Where(o => o.GetParameters().Length == 0 && o.Name.StartsWith("get"))
                                       .OrderBy(o => o.Name).First();
    try { m.Invoke(proxy, null); } catch (TargetInvocationException e) { throw e.InnerException; }
  }

  // What deleting through an owner ends and what it leaves: (what, setup giving the proxies that
  // must end and those that must go on working, the deletion).
  [Test]
  public static void DeletingThroughTheOwnerEndsWhatWasDeletedAndNothingElse() {
    var cases = new List<Tuple<string, Func<Rig, Tuple<object[], object[]>>, Action<Rig>>> {
      Tuple.Create<string, Func<Rig, Tuple<object[], object[]>>, Action<Rig>>("rig.deleteDevice",
        rig => {
          var dmx = rig.getPatchAsDMXPatch("dmx");
          Device fromCallback = null;
          rig.getDevice("dim-1").addParameterChangedCallback(d => fromCallback = d);
          rig.getDevice("dim-1").setIntensity(0.5f);
          return Tuple.Create(new object[] { rig.getDevice("dim-1"), rig.getDevice("dim-1").getIntensity(), dmx.getDevicePatch("dim-1"), fromCallback },
                              new object[] { rig.getDevice("dim-2"), rig.getDevice("dim-2").getIntensity(), dmx.getDevicePatch("dim-2"), rig.select("*") });
        },
        rig => rig.deleteDevice("dim-1")),
      Tuple.Create<string, Func<Rig, Tuple<object[], object[]>>, Action<Rig>>("device.deleteParameter",
        rig => Tuple.Create(new object[] { rig.getDevice("spot-1").getEnum("gobo"), rig.getDevice("spot-1").getParam("gobo") },
                            new object[] { rig.getDevice("spot-1").getOri("pan"), rig.getDevice("spot-1") }),
        rig => rig.getDevice("spot-1").deleteParameter("gobo")),
      Tuple.Create<string, Func<Rig, Tuple<object[], object[]>>, Action<Rig>>("device.setParam with a new value",
        rig => Tuple.Create(new object[] { rig.getDevice("spot-1").getFloat("intensity"), CorvantisSharp.typeToFloatRef(rig.getDevice("spot-1").getParam("intensity")) },
                            new object[] { rig.getDevice("spot-1").getOri("pan") }),
        rig => rig.getDevice("spot-1").setParam("intensity", new CorvantisFloat(0.25f, 0, 1, 0))),
      Tuple.Create<string, Func<Rig, Tuple<object[], object[]>>, Action<Rig>>("dmxPatch.deleteInterface",
        rig => Tuple.Create(new object[] { rig.getPatchAsDMXPatch("dmx").getInterface("art") },
                            new object[] { rig.getPatchAsDMXPatch("dmx").getInterface("kinet") }),
        rig => rig.getPatchAsDMXPatch("dmx").deleteInterface("art")),
      Tuple.Create<string, Func<Rig, Tuple<object[], object[]>>, Action<Rig>>("dmxPatch.patchDevice replacing a device patch",
        rig => Tuple.Create(new object[] { rig.getPatchAsDMXPatch("dmx").getDevicePatch("dim-1") },
                            new object[] { rig.getPatchAsDMXPatch("dmx").getDevicePatch("dim-2") }),
        rig => rig.getPatchAsDMXPatch("dmx").patchDevice(rig.getDevice("dim-1"), new DMXDevicePatch("dimmer", 100, 0))),
      Tuple.Create<string, Func<Rig, Tuple<object[], object[]>>, Action<Rig>>("patch.deleteDevice",
        rig => Tuple.Create(new object[] { rig.getPatchAsDMXPatch("dmx").getDevicePatch("dim-1") },
                            new object[] { rig.getPatchAsDMXPatch("dmx").getDevicePatch("dim-2"), rig.getDevice("dim-1") }),
        rig => rig.getPatch("dmx").deleteDevice("dim-1")),
      Tuple.Create<string, Func<Rig, Tuple<object[], object[]>>, Action<Rig>>("rig.deletePatch",
        rig => Tuple.Create(new object[] { rig.getPatch("dmx"), rig.getPatchAsDMXPatch("dmx"), rig.getPatchAsDMXPatch("dmx").getInterface("art"),
                                           rig.getPatchAsDMXPatch("dmx").getDevicePatch("dim-1") },
                            new object[] { rig.getDevice("dim-1") }),
        rig => rig.deletePatch("dmx")),
      Tuple.Create<string, Func<Rig, Tuple<object[], object[]>>, Action<Rig>>("rig.load of another rig",
        rig => Tuple.Create(new object[] { rig.getDevice("dim-1"), rig.getDevice("spot-1").getColor(), rig.getPatch("dmx"),
                                           rig.getPatchAsDMXPatch("dmx").getInterface("art") },
                            new object[] { rig.select("*"), new DynamicDeviceSet(rig, "*") }),
        rig => Check.True(rig.load(RigTests.DemoRig), "loaded")),
      Tuple.Create<string, Func<Rig, Tuple<object[], object[]>>, Action<Rig>>("rig.load of a missing file",
        rig => Tuple.Create(new object[0],
                            new object[] { rig.getDevice("dim-1"), rig.getDevice("spot-1").getColor(), rig.getPatch("dmx"), rig.select("*") }),
        rig => Check.False(rig.load(RigTests.DemoRig + ".missing"), "not loaded")),
    };
    foreach (var c in cases) {
      using (var rig = DemoRig()) {
        var proxies = c.Item2(rig);
        foreach (var p in proxies.Item1.Concat(proxies.Item2))
          Check.True(p != null, c.Item1 + ": the fixture's proxies exist");
        c.Item3(rig);
        foreach (var doomed in proxies.Item1)
          Refused(doomed, c.Item1 + ": " + Lifetime(doomed));
        foreach (var survivor in proxies.Item2)
          CallFirstOperation(survivor);
      }
    }
  }

  [Test]
  public static void ObjectsOfAProxyThatOwnsThemEndWithIt() {
    var device = new Device("d", 1, "dimmer");
    device.addFloatParam("intensity", 0.5f, 0);
    var level = device.getIntensity();
    var copy = CorvantisSharp.copy(level);
    var patch = new DMXPatch();
    var iface = new RecordingInterface("recorder");
    patch.assignInterface(iface, 0);
    var held = patch.getInterface("recorder");
    device.Dispose();
    patch.Dispose();
    Refused(level, "a value of a disposed device");
    Refused(held, "an interface of a disposed patch");
    Refused(iface, "the managed interface the patch deleted");
    Check.Equal("0.50", copy.asString(), "a copy is the caller's own");
    using (var rig = DemoRig()) {
      var show = new Corvantis.Shows.Show(rig);
      var playback = show.Playback;
      show.Dispose();
      var e = Check.Throws<ObjectDisposedException>(() => new PlaybackSnapshot(rig, playback), "the playback of a disposed show");
      Check.Equal("SWIGTYPE_p_Corvantis__ShowControl__Playback", e.ObjectName);
    }
  }

  [Test]
  public static void DeviceSetsForgetDeletedDevices() {
    using (var rig = DemoRig()) {
      DeviceSet all = rig.select("*");
      var ownSet = new DeviceSet().add(rig.getDevice("dim-1")).add(rig.getDevice("dim-2"));
      var snapshot = new Snapshot(rig);
      var copies = new DeviceSet(rig, snapshot.getDevices());
      var deviceList = snapshot.getDevices();
      rig.deleteDevice("dim-1");
      Check.Equal(13u, all.size(), "the rig's selection");
      Check.Sequence(new[] { "dim-2" }, ownSet.getIds(), "a set without a rig");
      snapshot.saveSnapshot(rig);
      Check.Equal(0u, copies.size(), "a set of the snapshot's old copies");
      Check.Equal(0u, new DeviceSet(rig, deviceList).size(), "a list of the snapshot's old copies");
      all.setIntensity(1);
      Check.True(rig.load(RigTests.DemoRig), "loaded");
      Check.Equal(0u, all.size(), "a load replaced every device");
      snapshot.Dispose();
    }
  }

  [Test]
  public static void TheDeviceSetOfAnUpdateEndsWithTheCall() {
    using (var rig = DemoRig()) {
      var patch = new KeepingPatch(rig);
      rig.addPatch("keeping", patch);
      rig.updateOnce();
      Check.True(patch.Kept != null, "updated");
      var e = Check.Throws<ObjectDisposedException>(() => new DeviceSet(rig, patch.Kept));
      Check.Equal("SWIGTYPE_p_std__setT_Corvantis__Device_p_t", e.ObjectName);
    }
  }

  [Test]
  public static void AnObjectAnotherOwnerHoldsCannotBeHandedOver() {
    using (var a = DemoRig())
    using (var b = new Rig()) {
      var e = Check.Throws<InvalidOperationException>(() => b.addDevice(a.getDevice("dim-1")));
      Check.True(e.Message.Contains("Device belongs to another owner"), e.Message);
      Check.Throws<InvalidOperationException>(() => b.addPatch("dmx", a.getPatch("dmx")));
      var other = new DMXPatch();
      Check.Throws<InvalidOperationException>(() => other.assignInterface(a.getPatchAsDMXPatch("dmx").getInterface("art"), 0));
      Check.Throws<InvalidOperationException>(() => other.patchDevice("dim-1", a.getPatchAsDMXPatch("dmx").getDevicePatch("dim-1")));
      Check.Equal(0u, b.getNumDevices(), "nothing was taken");
      Check.Equal("dim-1", a.getDevice("dim-1").getId(), "the owner keeps it");
      other.Dispose();
    }
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static Tuple<Device, DeviceSet, CorvantisFloat> HeldOfAnUnreferencedRig(List<WeakReference> rig) {
    var r = new Rig(RigTests.DemoRig);
    rig.Add(new WeakReference(r));
    return Tuple.Create(r.getDevice("dim-1"), r.select("*"), r.getDevice("spot-1").getIntensity());
  }

  // The caller keeps only proxies of what a rig holds: they keep the rig's proxy from being
  // finalized (which would delete the rig under them), and once they go, so does the rig.
  [Test]
  public static void ProxiesOfWhatARigHoldsKeepItsProxy() {
    var rig = new List<WeakReference>();
    var held = HeldOfAnUnreferencedRig(rig);
    for (int i = 0; i < 3; i++) {
      GC.Collect();
      GC.WaitForPendingFinalizers();
    }
    Check.Equal("dim-1", held.Item1.getId(), "the device");
    Check.Equal(14u, held.Item2.size(), "the selection");
    Check.Near(0.8, held.Item3.getVal(), 1e-6, "the value");
    Check.True(rig[0].IsAlive, "the rig's proxy is kept");
    held = null;
    for (int i = 0; i < 3; i++) {
      GC.Collect();
      GC.WaitForPendingFinalizers();
    }
    Check.False(rig[0].IsAlive, "and released with them");
  }

  // Managed objects that the core holds and calls need no reference of the caller's.
  [Test]
  public static void ManagedObjectsTheCoreHoldsStayReachable() {
    using (var rig = new Rig()) {
      var device = new Device("d", 1, "dimmer");
      device.setParam("level", new LabelledFloat(0.5f));
      rig.addDevice(device);
      var dmx = new DMXPatch();
      dmx.assignInterface(new RecordingInterface("recorder"), 0);
      rig.addPatch("dmx", dmx);
      rig.addPatch("counting", new CountingPatch(rig));
      device = null;
      dmx = null;
      for (int i = 0; i < 3; i++) {
        GC.Collect();
        GC.WaitForPendingFinalizers();
      }
      rig.updateOnce();
      Check.True(rig.getDevice("d").toString().Contains("\"labelled-level\""), "the managed value answers");
      Check.Equal("CountingPatch", rig.getPatch("counting").getType(), "the managed patch answers");
      Check.Equal("RecordingInterface", rig.getPatchAsDMXPatch("dmx").getInterface("recorder").getInterfaceType(), "the managed interface answers");
    }
  }
}

}
