// Drives the demo rig from C#: loads the rig file, selects fixtures with selector texts, sets
// colours and intensities, and runs the update loop for a few seconds (Art-Net and KiNet frames go
// to 127.0.0.1); given a show file too, it plays the show's layer "main" instead, going to its next
// cue every quarter of the time. Run it with scripts/csharp-example [seconds].
//
//   mono RigDemo.exe [rig file] [seconds] [show file]
using System;
using System.Globalization;
using System.Threading;
using Corvantis;
using Corvantis.Shows;

public static class RigDemo {
  public static int Main(string[] args) {
    string rigFile = args.Length > 0 ? args[0] : "examples/demo-rig.json";
    double seconds = args.Length > 1 ? double.Parse(args[1], CultureInfo.InvariantCulture) : 3;
    string showFile = args.Length > 2 ? args[2] : null;

    using (var rig = new Rig()) {
      if (!rig.load(rigFile)) {
        Console.Error.WriteLine("Cannot load the rig file " + rigFile + ": run this in the Corvantis source folder, " +
                                "or give a rig file's path as the first argument.");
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
      if (showFile != null) {
        if (!PlayShow(rig, showFile, seconds))
          return 1;
      } else {
        rig.run();
        var started = DateTime.UtcNow;
        while ((DateTime.UtcNow - started).TotalSeconds < seconds) {
          // A slow breathe on the front wash while the loop sends every universe.
          double t = (DateTime.UtcNow - started).TotalSeconds;
          front.setIntensity((float)(0.6 + 0.4 * Math.Sin(t * 2 * Math.PI / 2.0)));
          Thread.Sleep(50);
        }
        rig.stop();
      }

      Console.WriteLine("Ran {0:0.0} s at {1} passes per second{2}; {3} changes of {4}",
                        seconds, rig.getRefreshRate(), rig.isSlow() ? " (slow)" : "", changes, lead.getId());
      Console.WriteLine(lead.toString());
    }
    return 0;
  }

  // Plays the show's layer "main" from its first cue, going to the next one every quarter of the
  // time while there is one.
  static bool PlayShow(Rig rig, string showFile, double seconds) {
    using (var show = new Show(rig)) {             // disposed before the rig
      if (!show.Load(showFile)) {
        Console.Error.WriteLine("Cannot load the show file " + showFile + ": give a show file's path " +
                                "(examples/demo-show.json in the Corvantis source folder) as the third argument.");
        return false;
      }
      show.CueStarted += (sender, e) => Console.WriteLine("cue {0} started on {1}", e.Cue, e.Layer);
      show.Attach();                               // one engine pass at the start of every rig pass
      show.Start();
      rig.run();
      var started = DateTime.UtcNow;
      show.Go("main");
      for (int step = 1; step < 4 && Layer(show, "main").NextCue.HasValue; step++) {
        Sleep(started, seconds * step / 4);
        show.Go("main");
      }
      Sleep(started, seconds);
      foreach (LayerStatus layer in show.GetStatus())
        Console.WriteLine(layer);                  // "main: cue 4, playing, 7 %"
      rig.stop();
      show.Stop();
    }
    return true;
  }

  static LayerStatus Layer(Show show, string name) {
    foreach (LayerStatus layer in show.GetStatus())
      if (layer.Name == name)
        return layer;
    throw new ArgumentException("The show has no layer " + name);
  }

  static void Sleep(DateTime started, double untilSeconds) {
    double left = untilSeconds - (DateTime.UtcNow - started).TotalSeconds;
    if (left > 0)
      Thread.Sleep(TimeSpan.FromSeconds(left));
  }
}
