// Managed subclasses of the director classes, as a .NET developer writes them: native code
// that calls the virtual operations reaches the managed overrides, on whichever thread calls them.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;

namespace Corvantis.Tests {

// Records every universe a patch sends through it.
public class RecordingInterface : DMXInterface {
  public readonly List<Tuple<uint, byte[], int>> Frames = new List<Tuple<uint, byte[], int>>();

  public RecordingInterface(string id) { setInterfaceId(id); }

  public override void init() {}
  public override void closeInt() {}
  public override void reset() {}
  public override SWIGTYPE_p_JSONNode toJSON() { return null; }
  public override string getInterfaceType() { return "RecordingInterface"; }

  public override void sendDMX(IntPtr data, uint universe) {
    var bytes = new byte[512];
    Marshal.Copy(data, bytes, 0, 512);
    lock (Frames) Frames.Add(Tuple.Create(universe, bytes, Thread.CurrentThread.ManagedThreadId));
  }

  public List<Tuple<uint, byte[], int>> Snapshot() { lock (Frames) return Frames.ToList(); }
}

// Counts its updates and remembers the device ids of the last one.
public class CountingPatch : Patch {
  public int Updates;
  public string[] LastIds = new string[0];
  readonly Rig rig;

  public CountingPatch(Rig rig) { this.rig = rig; }

  public override void update(SWIGTYPE_p_std__setT_Corvantis__Device_p_t devices) {
    var set = new DeviceSet(rig, devices);   // the set is valid for the call: copy what you keep
    LastIds = set.getIds().ToArray();
    Interlocked.Increment(ref Updates);
  }
  public override void init() {}
  public override void close() {}
  public override SWIGTYPE_p_JSONNode toJSON() { return null; }
  public override string getType() { return "CountingPatch"; }
  public override void deleteDevice(string id) {}
}

// A DMX patch whose update is its own: it notes the device ids it is handed, then writes them
// through the DMX patch's update.
public class NotingDMXPatch : DMXPatch {
  public string[] LastIds = new string[0];
  readonly Rig rig;

  public NotingDMXPatch(Rig rig) { this.rig = rig; }

  public override void update(SWIGTYPE_p_std__setT_Corvantis__Device_p_t devices) {
    LastIds = new DeviceSet(rig, devices).getIds().ToArray();
    base.update(devices);
  }
}

// A patch whose update always throws.
public class FailingPatch : CountingPatch {
  public FailingPatch(Rig rig) : base(rig) {}
  public override void update(SWIGTYPE_p_std__setT_Corvantis__Device_p_t devices) {
    throw new InvalidOperationException("broken patch");
  }
}

// A patch with a type word of its own.
public class TypeWordPatch : CountingPatch {
  public TypeWordPatch(Rig rig) : base(rig) {}
  public override string getType() { return "TypeWordPatch"; }
}

public class LabelledFloat : CorvantisFloat {
  public LabelledFloat(float value) : base(value, 0, 1, 0) {}
  public override string asString() { return "level " + base.asString(); }
  public override SWIGTYPE_p_JSONNode toJSON(string name) { return base.toJSON("labelled-" + name); }
}

public static class DirectorTests {
  static void WaitFor(Func<bool> condition, string what) {
    for (int i = 0; i < 200 && !condition(); i++)
      Thread.Sleep(10);
    Check.True(condition(), what);
  }

  [Test]
  public static void AManagedInterfaceReceivesEveryUniverseOnTheUpdateThread() {
    var rig = new Rig();
    var patch = new DMXPatch();
    var recorder = new RecordingInterface("recorder");
    patch.assignInterface(recorder, 0);
    patch.assignInterface(recorder, 1);
    var dimmer = new Device("dimmer", 1, "dimmer");
    dimmer.addFloatParam("intensity", 1, 0);
    rig.addDevice(dimmer);
    patch.addParameter("dimmer", "intensity", 0, conversionType.FLOAT_TO_SINGLE);
    patch.patchDevice("dimmer", new DMXDevicePatch("dimmer", 9, 1));
    rig.addPatch("dmx", patch);
    rig.init();
    rig.run();
    WaitFor(() => recorder.Snapshot().Count >= 6, "frames arrive");
    rig.stop();

    var frames = recorder.Snapshot();
    Check.Sequence(new uint[] { 0, 1, 0, 1 }, frames.Take(4).Select(f => f.Item1), "universes, in assignment order, every pass");
    var universe1 = frames.First(f => f.Item1 == 1).Item2;
    Check.Equal((byte)255, universe1[9], "the dimmer at full");
    Check.True(frames.All(f => f.Item3 != Thread.CurrentThread.ManagedThreadId), "sent on the update thread");
    rig.Dispose();
    GC.KeepAlive(recorder);
  }

  [Test]
  public static void AManagedPatchIsUpdatedByTheRigLoopAndFailuresDoNotStopIt() {
    var rig = new Rig();
    rig.addDevice(new Device("a", 1, "dimmer"));
    rig.addDevice(new Device("b", 2, "dimmer"));
    var failing = new FailingPatch(rig);
    var named = new TypeWordPatch(rig);
    var counting = new CountingPatch(rig);
    var errors = new List<Exception>();
    Action<Exception> onError = e => { lock (errors) errors.Add(e); };
    CallbackErrors.Raised += onError;
    try {
      rig.addPatch("1-failing", failing);
      rig.addPatch("2-named", named);
      rig.addPatch("3-counting", counting);
      rig.run();
      WaitFor(() => counting.Updates >= 3, "the last patch keeps being updated");
      rig.stop();
    } finally {
      CallbackErrors.Raised -= onError;
    }
    Check.Sequence(new[] { "a", "b" }, counting.LastIds.OrderBy(x => x), "the device set handed to update");
    lock (errors) {
      Check.True(errors.Count > 0, "the managed exception was reported");
      Check.Equal("broken patch", errors[0].Message);
    }
    Check.Equal("TypeWordPatch", rig.getPatch("2-named").getType(), "the managed type word through the base class");
    rig.Dispose();
    GC.KeepAlive(failing);
    GC.KeepAlive(named);
    GC.KeepAlive(counting);
  }

  [Test]
  public static void ManagedFunctionsRunAtTheStartOfEveryPass() {
    var rig = new Rig();
    int passes = 0;
    Check.True(rig.addFunction(3, () => Interlocked.Increment(ref passes)), "added");
    Check.False(rig.addFunction(3, () => {}), "the pid is taken");
    GC.Collect();
    GC.WaitForPendingFinalizers();
    rig.run();
    WaitFor(() => Volatile.Read(ref passes) >= 3, "the function runs on the update thread");
    Check.True(rig.removeFunction(3), "removed while running");
    int after = Volatile.Read(ref passes);
    Thread.Sleep(100);
    Check.Equal(after, Volatile.Read(ref passes), "no longer called");
    rig.stop();
    var e = Check.Throws<ArgumentNullException>(() => rig.addFunction(4, null));
    Check.Equal("Attempt to dereference null function< void () >", e.Message);
    rig.Dispose();
  }

  [Test]
  public static void AManagedFloatIsReachedFromNativeCode() {
    var level = new LabelledFloat(0.5f);
    Check.Equal("level 0.50", level.asString(), "override, with the base behaviour through SwigExplicit");
    // Native code asks the value for its text and JSON: the device holds the managed object.
    var device = new Device("d1", 1, "dimmer");
    device.setParam("level", level);
    CorvantisType held = device.getParam("level");
    Check.Equal("level 0.50", held.asString(), "virtual dispatch from the ordinary export");
    Check.True(device.toString().Contains("\"labelled-level\""), "Device::toString used the managed toJSON");
    Check.Equal("0.50", new CorvantisFloat(0.5f, 0, 1, 0).asString(), "an unconnected float behaves as the core's");
    GC.KeepAlive(level);
  }

  // The native operations that are pure virtual are abstract in C#, so a subclass that leaves one
  // out does not compile (tests/managed/compile checks the compiler's message); objects the
  // library makes of these classes implement them with the native object's.
  [Test]
  public static void PureVirtualOperationsAreAbstractAndLibraryObjectsImplementThem() {
    var abstractOperations = new[] {
      Tuple.Create(typeof(Patch), new[] { "close", "deleteDevice", "getType", "init", "toJSON", "update" }),
      Tuple.Create(typeof(DMXInterface), new[] { "closeInt", "getInterfaceType", "init", "reset", "sendDMX", "toJSON" }),
      Tuple.Create(typeof(CorvantisType), new[] { "asString", "getTypeName", "isDefault", "reset", "toJSON" }),
    };
    foreach (var c in abstractOperations) {
      Check.True(c.Item1.IsAbstract, c.Item1.Name + " is abstract");
      Check.Sequence(c.Item2, c.Item1.GetMethods().Where(m => m.IsAbstract).Select(m => m.Name).OrderBy(n => n),
                     c.Item1.Name + ": abstract operations");
      Check.False(c.Item1.GetConstructors().Any(), c.Item1.Name + ": no public constructor");
    }
    using (var rig = new Rig(RigTests.DemoRig)) {
      Patch patch = rig.getPatch("dmx");
      Check.Equal("DMXPatch", patch.getType(), "a library patch through the base class");
      DMXInterface iface = rig.getPatchAsDMXPatch("dmx").getInterface("art");
      Check.Equal("ArtNetInterface", iface.getInterfaceType(), "a library interface through the base class");
      CorvantisType value = rig.getDevice("dim-1").getParam("intensity");
      Check.Equal("float", value.getTypeName(), "a library value through the base class");
      Check.False(value.isDefault() && value.asString() == "", "its operations answer");
    }
  }

  [Test]
  public static void AManagedDMXPatchOverridingUpdateGetsTheWholeSetFromTheRig() {
    // The rig hands a DMX patch the devices without a copy of its set only while update is the
    // DMX patch's own: an override receives the set, every device in it, patched or not.
    var rig = new Rig();
    var noting = new NotingDMXPatch(rig);
    var plain = new DMXPatch();
    var recorders = new[] { new RecordingInterface("noting"), new RecordingInterface("plain") };
    var patches = new DMXPatch[] { noting, plain };
    for (int i = 0; i < 2; i++) {
      patches[i].assignInterface(recorders[i], 0);
      patches[i].addParameter("dimmer", "intensity", 0, conversionType.FLOAT_TO_SINGLE);
      patches[i].patchDevice("patched", new DMXDevicePatch("dimmer", 3, 0));
    }
    foreach (var id in new[] { "patched", "unpatched" }) {
      var device = new Device(id, 1, "dimmer");
      device.addFloatParam("intensity", 1, 0);
      rig.addDevice(device);
    }
    rig.addPatch("noting", noting);
    rig.addPatch("plain", plain);
    rig.updateOnce();
    Check.Sequence(new[] { "patched", "unpatched" }, noting.LastIds.OrderBy(id => id), "the override's set");
    foreach (var recorder in recorders) {
      var frames = recorder.Snapshot();
      Check.Equal(1, frames.Count, "one frame from " + recorder.getInterfaceId());
      Check.Equal((byte)255, frames[0].Item2[3], "the patched dimmer through " + recorder.getInterfaceId());
    }
    rig.Dispose();
    GC.KeepAlive(recorders);
  }

  [Test]
  public static void ANullJSONFromAnOverrideIsReported() {
    // The rig writes its patches through the native toJSON, which reaches the managed override.
    var rig = new Rig();
    var patch = new CountingPatch(rig);
    rig.addPatch("managed", patch);
    var e = Check.Throws<ArgumentNullException>(() => rig.toJSON());
    Check.Equal("Unexpected null return for type JSONNode", e.Message);
    rig.Dispose();
    GC.KeepAlive(patch);
  }
}

}
