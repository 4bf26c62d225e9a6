// The C# side of tests/consumer/consumer.cpp, built against an installed CorvantisSharp.dll: it
// loads a rig file, selects, sets a colour and an intensity, runs the update loop into an
// interface of its own that records the universes, and checks the bytes of one fixture.
//
//   mono Consumer.exe <rig file>     prints "version <library version>" and the fixture's bytes
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;
using Corvantis;

public class RecordingInterface : DMXInterface {
  readonly Dictionary<uint, byte[]> universes = new Dictionary<uint, byte[]>();
  int sends;

  public override void init() {}
  public override void closeInt() {}
  public override void reset() {}
  public override SWIGTYPE_p_JSONNode toJSON() { return null; }
  public override string getInterfaceType() { return "RecordingInterface"; }

  public override void sendDMX(IntPtr data, uint universe) {
    var bytes = new byte[512];
    Marshal.Copy(data, bytes, 0, 512);
    lock (universes) {
      universes[universe] = bytes;
      sends++;
      Monitor.PulseAll(universes);
    }
  }

  // Waits (at most ten seconds) until `count` universes have been sent.
  public bool WaitForSends(int count) {
    DateTime end = DateTime.UtcNow.AddSeconds(10);
    lock (universes) {
      while (sends < count) {
        TimeSpan left = end - DateTime.UtcNow;
        if (left <= TimeSpan.Zero)
          return false;
        Monitor.Wait(universes, left);
      }
    }
    return true;
  }

  public byte[] Universe(uint number) { lock (universes) return universes[number]; }
}

public static class Consumer {
  public static int Main(string[] args) {
    if (args.Length != 1) {
      Console.Error.WriteLine("usage: Consumer.exe <rig file>");
      return 2;
    }
    Console.WriteLine("version " + Library.Version);
    Console.WriteLine("assembly " + typeof(Rig).Assembly.GetName().Version);
    using (var rig = new Rig()) {
      if (!rig.load(args[0])) {
        Console.Error.WriteLine("Consumer: cannot load " + args[0]);
        return 1;
      }
      DMXPatch patch = rig.getPatchAsDMXPatch("dmx");
      foreach (string id in patch.getInterfaceIDs())
        patch.deleteInterface(id);
      var recorder = new RecordingInterface();
      recorder.setInterfaceId("recorder");
      patch.assignInterface(recorder, 0);
      patch.assignInterface("recorder", 1);

      DeviceSet pars = rig.select("$area=side");
      pars.setIntensity(1.0f);
      pars.setColorRGB("color", 1.0, 0.0, 0.0);
      Console.WriteLine("selected " + pars.size());

      rig.init();
      rig.run();
      bool sent = recorder.WaitForSends(6);
      rig.stop();
      if (!sent) {
        Console.Error.WriteLine("Consumer: the update loop sent fewer than three passes");
        return 1;
      }
      byte[] data = recorder.Universe(0);
      Console.WriteLine("par-1 {0} {1} {2} {3}", data[16], data[17], data[18], data[19]);
      if (data[16] != 255 || data[17] != 255 || data[18] != 0 || data[19] != 0) {
        Console.Error.WriteLine("Consumer: par-1 should be at full red");
        return 1;
      }
      GC.KeepAlive(recorder);
    }
    return 0;
  }
}
