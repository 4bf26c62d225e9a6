// Shows from C#, as a .NET program plays them: the demo show on the demo rig, its DMX output read
// back through a managed interface, every cue command, levels and status.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;
using Corvantis.Shows;

namespace Corvantis.Tests {

// Keeps the latest frame of every universe the patch sends through it.
public class UniverseRecorder : DMXInterface {
  readonly Dictionary<uint, byte[]> latest = new Dictionary<uint, byte[]>();
  public int Frames;
  public int LastThread;

  public UniverseRecorder(string id) { setInterfaceId(id); }

  public override void init() {}
  public override void closeInt() {}
  public override void reset() {}
  public override SWIGTYPE_p_JSONNode toJSON() { return null; }
  public override string getInterfaceType() { return "UniverseRecorder"; }

  public override void sendDMX(IntPtr data, uint universe) {
    var bytes = new byte[512];
    Marshal.Copy(data, bytes, 0, 512);
    lock (latest) {
      latest[universe] = bytes;
      Frames++;
      LastThread = Thread.CurrentThread.ManagedThreadId;
    }
  }

  public byte Slot(uint universe, int address) {
    lock (latest) return latest.ContainsKey(universe) ? latest[universe][address] : (byte)0;
  }
}

// The demo rig with its Art-Net and KiNet outputs replaced by one recorder for both universes.
public sealed class DemoRig : IDisposable {
  public static string Source(string file) {
    return Path.Combine(Environment.GetEnvironmentVariable("CORVANTIS_SOURCE_DIR") ?? "../..", "examples", file);
  }

  public readonly Rig Rig = new Rig();
  public readonly UniverseRecorder Recorder = new UniverseRecorder("recorder");

  public DemoRig() {
    Check.True(Rig.load(Source("demo-rig.json")), "the demo rig loads");
    DMXPatch patch = Rig.getPatchAsDMXPatch("dmx");
    patch.deleteInterface("art");
    patch.deleteInterface("kinet");
    patch.assignInterface(Recorder, 0);
    patch.assignInterface(Recorder, 1);
  }

  // The demo patch: dimmers dim-1..6 at slots 0..5 of universe 0, par-1 at 16 (intensity, then RGB).
  public byte Dimmer(int n) { return Recorder.Slot(0, n - 1); }

  public void Dispose() { Rig.Dispose(); GC.KeepAlive(Recorder); }
}

public static class ShowTests {
  static string DemoShow { get { return DemoRig.Source("demo-show.json"); } }

  static void WaitFor(Func<bool> condition, string what) {
    for (int i = 0; i < 500 && !condition(); i++)
      Thread.Sleep(10);
    Check.True(condition(), what);
  }

  static LayerStatus Layer(Show show, string name) { return show.GetStatus().Single(s => s.Name == name); }

  // Each step sets the show's clock and runs one rig pass: the engine, then the patch's send.
  static void PassAt(DemoRig demo, ref ulong clock, ulong time) {
    clock = time;
    demo.Rig.updateOnce();
  }

  [Test]
  public static void TheDemoShowPlaysItsCuesIntoTheDMXOutput() {
    ulong now = 0;
    using (var demo = new DemoRig())
    using (var show = new Show(demo.Rig, () => Volatile.Read(ref now))) {
      Check.True(show.Load(DemoShow), "the demo show loads");
      Check.Sequence(new[] { "main", "effect" }, show.GetStatus().Select(s => s.Name), "layers in combination order");
      LayerStatus main = Layer(show, "main");
      Check.Equal(null, main.CurrentCue, "a loaded show plays nothing");
      Check.Equal(BlendMode.Overwrite, main.Mode);
      Check.True(show.Attach(), "attached to the rig's loop");
      Check.True(show.IsAttached, "attached");
      Check.False(show.Attach(), "a second attach is refused");
      show.Start();
      Check.True(show.IsRunning, "started");

      var started = new List<string>();
      show.CueStarted += (sender, e) => started.Add(e.Layer + " " + e.Cue);

      Check.True(show.Go("main"), "go: cue 1 (preset)");
      PassAt(demo, ref now, 0);
      PassAt(demo, ref now, 500);
      main = Layer(show, "main");
      Check.Equal(1f, main.CurrentCue, "current cue");
      Check.Equal(2f, main.NextCue, "next cue");
      Check.True(main.Playing, "playing");
      Check.Near(0.25, main.Progress.Value, 0.01, "progress half way through the first second of two");
      Check.Equal(TimeSpan.FromMilliseconds(500), main.Elapsed, "elapsed");
      byte fading = demo.Dimmer(1);
      Check.True(fading > 0 && fading < 178, "dim-1 fades in, now " + fading);

      PassAt(demo, ref now, 5000);
      Check.Equal((byte)178, demo.Dimmer(1), "dim-1 at 0.7");
      Check.Equal((byte)76, demo.Dimmer(4), "dim-4 at 0.3");
      Check.True(Layer(show, "main").Ended, "the cue ended");

      show.Grandmaster = 0.5f;
      PassAt(demo, ref now, 5100);
      Check.Equal(0.5f, show.Grandmaster, "grandmaster read back");
      Check.Equal((byte)89, demo.Dimmer(1), "the grandmaster scales intensities");
      show.Grandmaster = 1f;

      Check.True(show.GoTo("main", 4), "goTo 4 (blackout)");
      PassAt(demo, ref now, 20000);
      Check.Equal(4f, Layer(show, "main").CurrentCue, "on cue 4");
      Check.Equal(null, Layer(show, "main").NextCue, "no cue after the last");
      Check.Equal((byte)0, demo.Dimmer(1), "blackout");
      Check.False(show.Go("main"), "go on the last cue stays there");
      Check.True(show.Back("main"), "back: cue 3");
      Check.Equal(3f, Layer(show, "main").CurrentCue, "on cue 3");
      Check.True(show.Stop("main"), "stop the layer");
      main = Layer(show, "main");
      Check.False(main.Playing, "stopped layer");
      Check.Equal(3f, main.CurrentCue, "keeps its cue");
      Check.True(show.Go("main"), "go continues after a stop");
      Check.Equal(4f, Layer(show, "main").CurrentCue, "on cue 4 again");
      Check.Sequence(new[] { "main 1", "main 4", "main 3", "main 4" }, started, "a CueStarted event for every cue start");

      show.Stop();
      Check.False(show.IsRunning, "stopped");
      Check.True(show.Detach(), "detached");
      Check.False(show.Detach(), "a second detach has nothing to do");
    }
  }

  [Test]
  public static void AReleasedLayerLeavesTheOutputUntilACueStartsOnItAgain() {
    ulong now = 0;
    var errors = new List<Exception>();
    Action<Exception> onError = e => { lock (errors) errors.Add(e); };
    CallbackErrors.Raised += onError;
    try {
      using (var demo = new DemoRig())
      using (var show = new Show(demo.Rig, () => now)) {
        Check.True(show.Load(DemoShow), "loads");
        show.Attach();
        show.Start();
        var seen = new List<string>();
        // Handlers run after the engine let go of the show: they may read the status and issue
        // commands; one that throws does not keep the others from running.
        show.CueStarted += (sender, e) => seen.Add(e.Cue + ": " + Layer((Show)sender, e.Layer));
        show.CueStarted += (sender, e) => { throw new InvalidOperationException("a broken cue handler"); };
        Check.True(show.Go("main"), "go");
        PassAt(demo, ref now, 0);
        PassAt(demo, ref now, 5000);
        Check.Equal((byte)178, demo.Dimmer(1), "cue 1 shows");

        Check.True(show.Release("main"), "release");
        LayerStatus main = Layer(show, "main");
        Check.True(main.Released, "released");
        Check.Equal(null, main.CurrentCue, "no current cue");
        Check.Equal(1f, main.NextCue, "go starts the first cue again");
        Check.True(main.ToString().Contains("released"), "the status line: " + main);
        PassAt(demo, ref now, 5100);
        Check.Equal((byte)0, demo.Dimmer(1), "dim-1 back at its home value");
        Check.True(show.Release("main"), "releasing a released layer");
        Check.False(show.Release("nope"), "an unknown layer");

        Check.True(show.Go("main"), "go after the release");
        Check.False(Layer(show, "main").Released, "a cue started: no longer released");
        Check.Sequence(new[] { "1: main: cue 1 (next 2), playing, 0 %", "1: main: cue 1 (next 2), playing, 0 %" }, seen,
                       "the handler read the status of the started cue");
      }
    } finally {
      CallbackErrors.Raised -= onError;
    }
    lock (errors) {
      Check.Equal(2, errors.Count, "each throw reported");
      Check.Equal("a broken cue handler", errors[0].Message);
    }
  }

  [Test]
  public static void UnknownLayersAndCuesAreRefusedAndNullsThrow() {
    using (var demo = new DemoRig())
    using (var show = new Show(demo.Rig)) {
      Check.True(show.Load(DemoShow), "loads");
      Check.False(show.Go("nope"), "go, unknown layer");
      Check.False(show.Back("main"), "back without a current cue");
      Check.False(show.GoTo("main", 9), "an unknown cue number");
      Check.Equal(null, Layer(show, "main").CurrentCue, "nothing changed");
      Check.False(show.Stop("nope"), "stop, unknown layer");
      Check.False(show.SetOpacity("nope", 0.5f), "opacity of an unknown layer");
      Check.Throws<ArgumentNullException>(() => show.Go(null), "go(null)");
      Check.Throws<ArgumentNullException>(() => show.Load(null), "load(null)");
      Check.False(show.Load(Path.Combine(Path.GetTempPath(), "no-such-show.json")), "a missing file");
      Check.Equal(2, show.GetStatus().Count, "a file that cannot be read changes nothing");
    }
    Check.Throws<ArgumentNullException>(() => new Show(null), "a show without a rig");
  }

  [Test]
  public static void OpacityWeighsAnAlphaLayer() {
    // The demo show with its main layer in ALPHA mode: half opacity over nothing is half level.
    string alpha = Path.Combine(Path.GetTempPath(), "corvantis-alpha-show-" + Guid.NewGuid() + ".json");
    File.WriteAllText(alpha, File.ReadAllText(DemoShow).Replace("\"mode\" : \"OVERWRITE\"", "\"mode\" : \"ALPHA\""));
    ulong now = 0;
    try {
      using (var demo = new DemoRig())
      using (var show = new Show(demo.Rig, () => now)) {
        Check.True(show.Load(alpha), "loads");
        Check.Equal(BlendMode.Alpha, Layer(show, "main").Mode, "main in ALPHA mode");
        show.Attach();
        show.Start();
        show.Go("main");
        PassAt(demo, ref now, 0);
        PassAt(demo, ref now, 5000);
        Check.Equal((byte)178, demo.Dimmer(1), "full opacity");
        Check.True(show.SetOpacity("main", 0.5f), "opacity set");
        Check.Equal(0.5f, Layer(show, "main").Opacity, "opacity read back");
        PassAt(demo, ref now, 5100);
        Check.Equal((byte)89, demo.Dimmer(1), "half opacity over the home value 0");
      }
    } finally {
      File.Delete(alpha);
    }
  }

  [Test]
  public static void ASavedShowLoadsBackWithItsLevels() {
    string saved = Path.Combine(Path.GetTempPath(), "corvantis-saved-show-" + Guid.NewGuid() + ".json");
    try {
      using (var demo = new DemoRig()) {
        using (var show = new Show(demo.Rig)) {
          Check.True(show.Load(DemoShow), "loads");
          show.Grandmaster = 0.25f;
          Check.True(show.Save(saved), "saved");
          Check.False(show.Save(saved), "an existing file is kept without overwrite");
          Check.True(show.Save(saved, true), "overwritten");
        }
        using (var again = new Show(demo.Rig)) {
          Check.True(again.Load(saved), "the saved file loads");
          Check.Equal(0.25f, again.Grandmaster, "grandmaster kept");
          Check.Sequence(new[] { "main", "effect" }, again.GetStatus().Select(s => s.Name), "layers kept");
        }
      }
    } finally {
      File.Delete(saved);
    }
  }

  [Test]
  public static void TheRigLoopPlaysTheShowOnItsUpdateThread() {
    using (var demo = new DemoRig())
    using (var show = new Show(demo.Rig)) {
      Check.True(show.Load(DemoShow), "loads");
      Check.True(show.Attach(), "attached");
      show.Start();
      demo.Rig.run();
      Check.True(show.GoTo("main", 1), "cue 1 while the loop runs");
      WaitFor(() => demo.Dimmer(1) == 178, "dim-1 reaches 0.7 through the loop");
      Check.True(demo.Recorder.LastThread != Thread.CurrentThread.ManagedThreadId, "sent from the update thread");
      Check.True(show.Go("effect"), "the effect layer starts its chase");
      WaitFor(() => Layer(show, "effect").Playing, "the chase plays");
      Check.Equal(null, Layer(show, "effect").Length, "a chase looping forever has no length");
      demo.Rig.stop();
    }
  }

  [Test]
  public static void AShowDisposedAfterItsRigOrCollectedDoesNotCrash() {
    var demo = new DemoRig();
    var show = new Show(demo.Rig);
    Check.True(show.Load(DemoShow), "loads");
    Check.True(show.Attach(), "attached");
    demo.Dispose();
    var e = Check.Throws<ObjectDisposedException>(() => show.Go("main"), "a command after the rig's disposal");
    Check.Equal("Rig", e.ObjectName, "names the rig");
    show.Dispose();
    show.Dispose();
    Check.Throws<ObjectDisposedException>(() => show.Start(), "a disposed show");

    // Shows left to the collector, attached to a running rig: their finalizers detach them.
    using (var running = new DemoRig()) {
      running.Rig.run();
      List<WeakReference> dropped = DropAttachedShows(running.Rig, 5);
      GC.Collect();
      GC.WaitForPendingFinalizers();
      int collected = 0;
      for (int i = 0; i < dropped.Count; i++) {
        if (dropped[i].IsAlive)
          continue;   // still referenced from a stale stack slot: nothing to check
        collected++;
        Check.True(running.Rig.addFunction(Show.DefaultFunctionPid + i, () => {}), "the pid of a collected show is free");
      }
      Check.True(collected > 0, "shows were collected");
      running.Rig.stop();
    }
  }

  [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
  static List<WeakReference> DropAttachedShows(Rig rig, int count) {
    var shows = new List<WeakReference>();
    for (int i = 0; i < count; i++) {
      var show = new Show(rig, () => 0);
      show.Load(DemoShow);
      show.Attach(Show.DefaultFunctionPid + i);
      show.Start();
      show.Go("main");
      shows.Add(new WeakReference(show));
    }
    return shows;
  }

  [Test]
  public static void APlaybackSnapshotTakesTheShowsDocument() {
    using (var demo = new DemoRig())
    using (var show = new Show(demo.Rig)) {
      Check.True(show.Load(DemoShow), "loads");
      var snapshot = new PlaybackSnapshot(demo.Rig, show.Playback);
      string empty = Path.Combine(Path.GetTempPath(), "corvantis-no-playback-" + Guid.NewGuid() + ".json");
      File.WriteAllText(empty, "{ \"rig\" : {} }");
      try {
        Check.False(show.Load(empty), "a document without a playback");
      } finally {
        File.Delete(empty);
      }
      Check.Equal(0, show.GetStatus().Count, "it leaves no layers");
      snapshot.loadSnapshot(demo.Rig, show.Playback);
      Check.Sequence(new[] { "main", "effect" }, show.GetStatus().Select(s => s.Name), "layers back from the snapshot");
      snapshot.Dispose();
    }
  }
}

}
