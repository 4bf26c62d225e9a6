// What the proxies hand to native code or get from it is released with its owner: delegates with
// their device or rig, JSON results and other copies returned by value with their proxy.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.CompilerServices;

namespace Corvantis.Tests {

public static class ReleaseTests {
  // Registers, through `register`, callbacks whose closures each hold a marker of their own, on
  // objects made by `make`; `release` then ends their owners. Returns how many markers of `count`
  // the collector could reclaim (mono scans stacks conservatively: one or two may stay).
  static int Reclaimed(int count, Func<int, object> make, Action<object, object> register, Action<List<object>> release) {
    var owners = new List<object>();
    var markers = Markers(count, make, register, owners);
    release(owners);
    owners.Clear();
    for (int i = 0; i < 3; i++) {
      GC.Collect();
      GC.WaitForPendingFinalizers();
    }
    return markers.Count(m => !m.IsAlive);
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static List<WeakReference> Markers(int count, Func<int, object> make, Action<object, object> register, List<object> owners) {
    var markers = new List<WeakReference>();
    for (int i = 0; i < count; i++) {
      var owner = make(i);
      var marker = new object();
      register(owner, marker);
      markers.Add(new WeakReference(marker));
      owners.Add(owner);
    }
    return markers;
  }

  static Device Dimmer(int i) {
    var d = new Device("d" + i, (uint)i + 1, "dimmer");
    d.addFloatParam("intensity", 0, 0);
    return d;
  }

  [Test]
  public static void DelegatesHandedToNativeCodeAreReleasedWithTheirOwner() {
    const int n = 40;
    string demo = RigTests.DemoRig;
    var cases = new[] {
      Tuple.Create<string, Func<int, object>, Action<object, object>, Action<List<object>>>(
        "a parameter callback, the device disposed", i => Dimmer(i),
        (o, m) => ((Device)o).addParameterChangedCallback(d => GC.KeepAlive(m)),
        owners => owners.ForEach(o => ((Device)o).Dispose())),
      Tuple.Create<string, Func<int, object>, Action<object, object>, Action<List<object>>>(
        "a metadata callback, the device disposed", i => Dimmer(i),
        (o, m) => ((Device)o).addMetadataChangedCallback(d => GC.KeepAlive(m)),
        owners => owners.ForEach(o => ((Device)o).Dispose())),
      Tuple.Create<string, Func<int, object>, Action<object, object>, Action<List<object>>>(
        "a ParameterChanged handler, the device disposed", i => Dimmer(i),
        (o, m) => ((Device)o).ParameterChanged += (s, e) => GC.KeepAlive(m),
        owners => owners.ForEach(o => ((Device)o).Dispose())),
      Tuple.Create<string, Func<int, object>, Action<object, object>, Action<List<object>>>(
        "a callback of a device the rig deleted", i => { var r = new Rig(demo); return r; },
        (o, m) => ((Rig)o).getDevice("dim-1").addParameterChangedCallback(d => GC.KeepAlive(m)),
        owners => owners.ForEach(o => { ((Rig)o).deleteDevice("dim-1"); ((Rig)o).Dispose(); })),
      Tuple.Create<string, Func<int, object>, Action<object, object>, Action<List<object>>>(
        "a callback of a device of a disposed rig", i => new Rig(demo),
        (o, m) => ((Rig)o).getDevice("spot-1").addMetadataChangedCallback(d => GC.KeepAlive(m)),
        owners => owners.ForEach(o => ((Rig)o).Dispose())),
      Tuple.Create<string, Func<int, object>, Action<object, object>, Action<List<object>>>(
        "a callback of a device a load replaced", i => new Rig(demo),
        (o, m) => ((Rig)o).getDevice("dim-2").addParameterChangedCallback(d => GC.KeepAlive(m)),
        owners => owners.ForEach(o => { Check.True(((Rig)o).load(demo), "loaded"); ((Rig)o).Dispose(); })),
      Tuple.Create<string, Func<int, object>, Action<object, object>, Action<List<object>>>(
        "a function of a disposed rig", i => new Rig(),
        (o, m) => ((Rig)o).addFunction(1, () => GC.KeepAlive(m)),
        owners => owners.ForEach(o => ((Rig)o).Dispose())),
    };
    foreach (var c in cases) {
      int reclaimed = Reclaimed(n, c.Item2, c.Item3, c.Item4);
      Check.True(reclaimed >= n - 3, c.Item1 + ": " + reclaimed + " of " + n + " released");
    }
  }

  [Test]
  public static void JSONResultsAreTextAndReleaseTheirCopy() {
    using (var rig = new Rig(RigTests.DemoRig)) {
      string saved = Path.Combine(Path.GetTempPath(), "corvantis-json-" + Guid.NewGuid() + ".json");
      try {
        Check.True(rig.save(saved), "saved");
        using (var document = rig.toJSON())
          Check.Equal(File.ReadAllText(saved).TrimEnd(), document.ToString().TrimEnd(), "the text as rig files are written");
      } finally {
        File.Delete(saved);
      }
      var json = rig.getDevice("dim-1").getIntensity().toJSON("intensity");
      Check.Equal("{\"type\":\"float\",\"val\":0.15,\"default\":0,\"max\":1,\"min\":0}", json.ToString(true), "the compact text");
      CorvantisType reloaded = CorvantisSharp.loadFromJSON(json);
      Check.Equal("float", reloaded.getTypeName(), "still an argument");
      json.Dispose();
      Check.Equal("JSONNode (disposed)", json.ToString(), "released");
      var e = Check.Throws<ObjectDisposedException>(() => CorvantisSharp.loadFromJSON(json));
      Check.Equal("SWIGTYPE_p_JSONNode", e.ObjectName);
    }
  }

  [Test]
  public static void CopiesReturnedByValueAreReleased() {
    using (var rig = new Rig(RigTests.DemoRig))
    using (var snapshot = new Snapshot(rig)) {
      var copies = new List<IDisposable> { rig.getAllUsedParams(), rig.getMetadataValues("area"),
                                            rig.getPatchAsDMXPatch("dmx").getInterfaceInfo(), snapshot.getDevices(),
                                            CorvantisSharp.stringToOri, rig.getDevice("spot-1").getColor().getColorParams() };
      foreach (var copy in copies)
        copy.Dispose();
      var e = Check.Throws<ObjectDisposedException>(() => new DeviceSet(rig, (SWIGTYPE_p_std__setT_Corvantis__Device_p_t)copies[3]));
      Check.Equal("SWIGTYPE_p_std__setT_Corvantis__Device_p_t", e.ObjectName);
    }
  }

  static double ResidentMegabytes() {
    foreach (var line in File.ReadAllLines("/proc/self/status"))
      if (line.StartsWith("VmRSS:"))
        return double.Parse(line.Split(new[] { ' ', '\t' }, StringSplitOptions.RemoveEmptyEntries)[1]) / 1024.0;
    throw new CheckFailed("no VmRSS in /proc/self/status");
  }

  // One round of churn: devices with callbacks and events made and disposed, rigs with devices,
  // callbacks and functions made and disposed, and rig documents asked for (most disposed, some
  // left to the collector).
  static void Churn(Rig demo) {
    for (int i = 0; i < 1500; i++) {
      var d = Dimmer(i);
      d.addParameterChangedCallback(x => {});
      d.ParameterChanged += (s, e) => {};
      d.setIntensity(0.5f);
      d.Dispose();
    }
    for (int i = 0; i < 15; i++) {
      var rig = new Rig();
      for (int k = 0; k < 20; k++) {
        var d = Dimmer(k);
        d.addMetadataChangedCallback(x => {});
        rig.addDevice(d);
      }
      rig.addFunction(1, () => {});
      rig.addFunction(2, () => {});
      rig.updateOnce();
      rig.Dispose();
    }
    for (int i = 0; i < 200; i++) {
      var document = demo.toJSON();
      if (i % 4 != 0)
        document.Dispose();
    }
    Settle();
  }

  [Test]
  public static void ChurnLeavesResidentMemoryWhereItWas() {
    CallbackErrors.Raised += Ignore;
    try {
      using (var demo = new Rig(RigTests.DemoRig)) {
        // Each round ends with the collector run, so that the two figures compare like with like;
        // the warm-up also reads the figure once, so that reading it costs nothing new later.
        for (int i = 0; i < 12; i++)
          Churn(demo);
        ResidentMegabytes();
        Churn(demo);
        double warm = ResidentMegabytes();
        for (int i = 0; i < 12; i++)
          Churn(demo);
        double after = ResidentMegabytes();
        Check.True(after <= warm * 1.05, string.Format("resident memory {0:0.0} MB after warm-up, {1:0.0} MB after 12 more rounds", warm, after));
      }
    } finally {
      CallbackErrors.Raised -= Ignore;
    }
  }

  static void Ignore(Exception e) {}

  static void Settle() {
    for (int i = 0; i < 3; i++) {
      GC.Collect();
      GC.WaitForPendingFinalizers();
    }
  }
}

}
