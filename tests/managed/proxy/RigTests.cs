// Rigs, rig files and selections from C#.
using System;
using System.IO;
using System.Linq;

namespace Corvantis.Tests {

public static class RigTests {
  internal static string DemoRig {
    get { return Path.Combine(Environment.GetEnvironmentVariable("CORVANTIS_SOURCE_DIR") ?? "../..", "examples/demo-rig.json"); }
  }

  [Test]
  public static void ARigFileLoadsSelectsAndSavesFromCSharp() {
    using (var rig = new Rig(DemoRig)) {
      Check.Equal(14u, rig.getNumDevices(), "devices");
      DeviceSet front = rig.select("$area=front");
      Check.Sequence(new[] { "dim-1", "dim-2", "dim-3" }, front.getIds().OrderBy(x => x), "front");
      front.setIntensity(0.5f);
      Check.Near(0.5, rig.getDevice("dim-1").getIntensity().getVal(), 1e-6, "group setter");
      Check.Equal(2u, rig.getChannel(21, 22).size(), "channel range");
      Check.True(rig.getPatchAsDMXPatch("dmx").getInterfaceIDs().Contains("art"), "the patch's interfaces");

      string path = Path.Combine(Path.GetTempPath(), "corvantis-managed-" + Guid.NewGuid() + ".json");
      try {
        Check.True(rig.save(path), "saved");
        Check.False(rig.save(path), "not over an existing file without the flag");
        Check.True(rig.save(path, true), "overwritten");
        using (var again = new Rig(path))
          Check.Equal(14u, again.getNumDevices(), "reloaded");
      } finally {
        File.Delete(path);
      }
    }
  }

  [Test]
  public static void TextThatIsNotJSONDoesNotCrossTheBoundary() {
    string path = Path.Combine(Path.GetTempPath(), "corvantis-managed-" + Guid.NewGuid() + ".json");
    File.WriteAllText(path, "this is not a rig");
    try {
      using (var rig = new Rig()) {
        rig.addDevice(new Device("keep", 1, "dimmer"));
        Check.False(rig.load(path), "load reports the failure");
        Check.Equal(0u, rig.getNumDevices(), "the rig was cleared");
      }
      using (var rig = new Rig(path))
        Check.Equal(0u, rig.getNumDevices(), "the constructor returns the rig as the load left it");
      using (var rig = new Rig())
        Check.False(rig.load(path + ".missing"), "a missing file");
    } finally {
      File.Delete(path);
    }
  }

  [Test]
  public static void BadSelectorsSelectNothingAndDoNotThrow() {
    using (var rig = new Rig(DemoRig)) {
      Check.Equal(0u, rig.select("$area=(front").size(), "an invalid regular expression");
      Check.Equal(1u, rig.select("[#1").size(), "an unmatched bracket: the rest is the last group");
      Check.Equal(14u, rig.select("*").size(), "everything");
      var dynamic = new DynamicDeviceSet(rig, "$area=front");
      Check.Equal(3u, dynamic.size(), "a dynamic set");
      rig.getDevice("dim-1").setMetadata("area", "back");
      Check.Equal(2u, dynamic.size(), "follows the metadata");
    }
  }

  [Test]
  public static void SnapshotsRestoreDeviceValues() {
    using (var rig = new Rig(DemoRig)) {
      var snapshot = new Snapshot(rig);
      rig.getDevice("dim-1").setIntensity(0.123f);
      snapshot.loadSnapshot(rig);
      Check.True(Math.Abs(rig.getDevice("dim-1").getIntensity().getVal() - 0.123f) > 1e-6, "restored");
      var withShow = new PlaybackSnapshot(rig, null);
      Snapshot asBase = withShow;   // the upcast
      asBase.loadRig(rig);
      Check.Equal(14u, new DeviceSet(rig, withShow.getDevices()).size(), "device copies");
    }
  }
}

}
