// .NET conventions of the proxies: events over the change callbacks, ToString, errors of managed
// code called from the library that never end the process, and proxies used from the rig's update
// thread and a caller thread at once.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;

namespace Corvantis.Tests {

public static class ConventionTests {
  [Test]
  public static void DeviceEventsWrapTheChangeCallbacks() {
    using (var rig = new Rig(RigTests.DemoRig)) {
      var seen = new List<string>();
      EventHandler<DeviceChangedEventArgs> first = (s, e) => seen.Add("first " + e.Device.getId() + " " + ((Device)s).getId());
      EventHandler<DeviceChangedEventArgs> second = (s, e) => seen.Add("second");
      EventHandler<DeviceChangedEventArgs> metadata = (s, e) => seen.Add("metadata " + e.Device.getMetadata("area"));
      Device spot = rig.getDevice("spot-1");
      spot.ParameterChanged += first;
      rig.getDevice("spot-1").ParameterChanged += second;
      spot.MetadataChanged += metadata;
      spot.setIntensity(0.5f);
      spot.setMetadata("area", "back");
      rig.getDevice("spot-1").ParameterChanged -= first;   // through another proxy of the device
      spot.setIntensity(0.25f);
      spot.ParameterChanged -= second;
      spot.MetadataChanged -= metadata;
      spot.setIntensity(0.75f);
      spot.setMetadata("area", "front");
      Check.Sequence(new[] { "first spot-1 spot-1", "second", "metadata back", "second" }, seen, "events raised");

      var errors = new List<Exception>();
      Action<Exception> onError = e => errors.Add(e);
      CallbackErrors.Raised += onError;
      try {
        spot.ParameterChanged += (s, e) => { throw new InvalidOperationException("handler failed"); };
        spot.ParameterChanged += second;
        spot.setIntensity(0.5f);
      } finally {
        CallbackErrors.Raised -= onError;
      }
      Check.Equal("handler failed", errors.Single().Message, "a failing handler is reported");
      Check.Equal("second", seen.Last(), "the next handler still runs");
      rig.deleteDevice("spot-1");
      Check.Throws<ObjectDisposedException>(() => spot.ParameterChanged += second, "subscribing to a deleted device");
      spot.ParameterChanged -= second;   // unsubscribing never throws
    }
  }

  [Test]
  public static void ToStringDescribesTheObject() {
    using (var rig = new Rig(RigTests.DemoRig)) {
      var dmx = rig.getPatchAsDMXPatch("dmx");
      var disposed = new Device("gone", 1, "dimmer");
      disposed.Dispose();
      var cases = new[] {
        Tuple.Create<object, string>(rig, "Rig (14 devices, 1 patch)"),
        Tuple.Create<object, string>(rig.getDevice("dim-1"), "Device dim-1 (channel 1, Dimmer)"),
        Tuple.Create<object, string>(rig.select("$area=front"), "DeviceSet (3 devices)"),
        Tuple.Create<object, string>(new DynamicDeviceSet(rig, "$area=front"), "DynamicDeviceSet $area=front (3 devices)"),
        Tuple.Create<object, string>(rig.getDevice("spot-1").getEnum("gobo"), rig.getDevice("spot-1").getEnum("gobo").asString()),
        Tuple.Create<object, string>(new CorvantisFloat(0.5f, 0, 1, 0), "0.50"),
        Tuple.Create<object, string>(new LabelledFloat(0.5f), "level 0.50"),
        Tuple.Create<object, string>(rig.getPatch("dmx"), "DMXPatch"),
        Tuple.Create<object, string>(new CountingPatch(rig), "CountingPatch"),
        Tuple.Create<object, string>(dmx.getInterface("art"), "ArtNetInterface art"),
        Tuple.Create<object, string>(new DMXDevicePatch("dimmer", 9, 1), "DMXDevicePatch dimmer (universe 1, address 9)"),
        Tuple.Create<object, string>(new patchData(3, conversionType.FLOAT_TO_SINGLE), "patchData (address 3, FLOAT_TO_SINGLE)"),
        Tuple.Create<object, string>(new Snapshot(rig), "Snapshot (14 devices)"),
        Tuple.Create<object, string>(new PlaybackSnapshot(rig, null), "PlaybackSnapshot (14 devices)"),
        Tuple.Create<object, string>(rig.getDevice("dim-1").getParamNames(), "StringVector (1 item)"),
        Tuple.Create<object, string>(disposed, "Device (disposed)"),
      };
      foreach (var c in cases)
        Check.Equal(c.Item2, c.Item1.ToString(), c.Item1.GetType().Name);
      Check.True(rig.getDevice("dim-1").toJSON().ToString().StartsWith("{"), "a JSON node is its text");
    }
  }

  [Test]
  public static void AFailingErrorHandlerDoesNotEndTheProcess() {
    var standardError = Console.Error;
    var written = new StringWriter();
    var seen = new List<string>();
    Action<Exception> failing = e => { throw new InvalidOperationException("handler failed"); };
    Action<Exception> recording = e => { lock (seen) seen.Add(e.Message); };
    Console.SetError(written);
    CallbackErrors.Raised += failing;
    CallbackErrors.Raised += recording;
    try {
      var device = new Device("d", 1, "dimmer");
      device.addFloatParam("intensity", 0, 0);
      device.addParameterChangedCallback(d => { throw new ArgumentException("callback failed"); });
      device.setIntensity(0.5f);
      using (var rig = new Rig()) {
        rig.addFunction(1, () => { throw new ArgumentException("function failed"); });
        rig.run();
        for (int i = 0; i < 200 && !Seen(seen, "function failed"); i++)
          Thread.Sleep(10);
        rig.stop();
      }
      device.Dispose();
    } finally {
      CallbackErrors.Raised -= failing;
      CallbackErrors.Raised -= recording;
      Console.SetError(standardError);
    }
    Check.True(Seen(seen, "callback failed"), "the other handler got the callback's exception");
    Check.True(Seen(seen, "function failed"), "and the exception of the update thread");
    string text = written.ToString();
    Check.True(text.Contains("handler failed") && text.Contains("callback failed") && text.Contains("function failed"),
               "the failing handler's exception went to standard error with what it was given: " + text);
  }

  static bool Seen(List<string> seen, string message) { lock (seen) return seen.Contains(message); }

  // The rig's update thread makes and drops proxies (a managed patch, a rig function) while a
  // caller thread makes, disposes and subscribes through proxies of the same devices.
  [Test]
  public static void ProxiesAreUsedFromTheUpdateThreadAndACallerAtOnce() {
    var errors = new List<Exception>();
    Action<Exception> onError = e => { lock (errors) errors.Add(e); };
    CallbackErrors.Raised += onError;
    try {
      using (var rig = new Rig(RigTests.DemoRig)) {
        int reads = 0;
        rig.addPatch("reader", new ReadingPatch(rig, () => Interlocked.Increment(ref reads)));
        rig.addFunction(1, () => rig.select("$area=front").setIntensity(0.5f));
        rig.setRefreshRate(1000);
        rig.run();
        var until = DateTime.UtcNow.AddMilliseconds(300);
        int rounds = 0;
        while (DateTime.UtcNow < until || Volatile.Read(ref reads) < 10) {
          Device d = rig.getDevice("spot-2");
          EventHandler<DeviceChangedEventArgs> h = (s, e) => {};
          d.MetadataChanged += h;
          d.getIntensity().getVal();
          d.MetadataChanged -= h;
          d.Dispose();
          rig.select("*").Dispose();
          rounds++;
        }
        rig.stop();
        Check.True(rounds > 0 && reads >= 10, "both threads ran");
      }
    } finally {
      CallbackErrors.Raised -= onError;
    }
    lock (errors)
      Check.True(errors.Count == 0, "no managed code failed: " + string.Join("; ", errors.Select(e => e.Message)));
  }
}

// A patch that reads values through proxies made on the update thread.
public class ReadingPatch : CountingPatch {
  readonly Rig rig;
  readonly Action read;
  public ReadingPatch(Rig rig, Action read) : base(rig) { this.rig = rig; this.read = read; }
  public override void update(SWIGTYPE_p_std__setT_Corvantis__Device_p_t devices) {
    using (var set = new DeviceSet(rig, devices)) {
      foreach (var id in set.getIds())
        rig.getDevice(id).getIntensity();
    }
    read();
  }
}

}
