// Drives the demo rig from C#: loads the rig file, selects fixtures with selector texts, sets
// colours and intensities, and runs the update loop for a few seconds (Art-Net and KiNet frames go
// to 127.0.0.1). Run it with scripts/csharp-example [seconds].
using System;
using System.Threading;
using Corvantis;

public static class RigDemo {
  public static int Main(string[] args) {
    string rigFile = args.Length > 0 ? args[0] : "examples/demo-rig.json";
    double seconds = args.Length > 1 ? double.Parse(args[1], System.Globalization.CultureInfo.InvariantCulture) : 3;

    using (var rig = new Rig()) {
      if (!rig.load(rigFile)) {
        Console.Error.WriteLine("Cannot load " + rigFile);
        return 1;
      }
      Console.WriteLine("Loaded {0} devices from {1}", rig.getNumDevices(), rigFile);

      // Selections: the front wash, everything on channels 1 to 6, and every colour fixture that
      // is not on the cyc.
      DeviceSet front = rig.select("$area=front");
      DeviceSet dimmers = rig.select("#1-6");
      DeviceSet colours = rig.select("*[!$area=cyc]");
      Console.WriteLine(front.info());

      dimmers.setIntensity(0.8f);
      front.setIntensity(1.0f);
      colours.setColorRGB("color", 1.0, 0.45, 0.1);   // a warm amber, matched per fixture

      // Notice changes of one fixture as they happen.
      Device lead = rig.getDevice(front.getIds()[0]);
      int changes = 0;
      lead.addParameterChangedCallback(d => Interlocked.Increment(ref changes));

      rig.init();
      rig.run();
      var started = DateTime.UtcNow;
      while ((DateTime.UtcNow - started).TotalSeconds < seconds) {
        // A slow breathe on the front wash while the loop sends every universe.
        double t = (DateTime.UtcNow - started).TotalSeconds;
        front.setIntensity((float)(0.6 + 0.4 * Math.Sin(t * 2 * Math.PI / 2.0)));
        Thread.Sleep(50);
      }
      rig.stop();

      Console.WriteLine("Ran {0:0.0} s at {1} passes per second{2}; {3} changes of {4}",
                        seconds, rig.getRefreshRate(), rig.isSlow() ? " (slow)" : "", changes, lead.getId());
      Console.WriteLine(lead.toString());
    }
    return 0;
  }
}
