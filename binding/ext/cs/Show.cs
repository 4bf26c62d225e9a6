// Shows from C#: a playback on a rig with the engine that plays it (binding/ext/ShowExt.cpp).
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.InteropServices;

namespace Corvantis.Shows {

/// <summary>How a layer's values are combined with the layers below it.</summary>
public enum BlendMode {
  /// <summary>Mixed with what is below by the layer's opacity.</summary>
  Alpha = 0,
  /// <summary>Replaces what is below.</summary>
  Overwrite = 1,
  /// <summary>The larger of the layer's value and what is below.</summary>
  Max = 2,
  /// <summary>The smaller of the layer's value and what is below.</summary>
  Min = 3
}

/// <summary>What one layer of a show is doing, as <see cref="Show.GetStatus"/> read it.</summary>
public sealed class LayerStatus {
  internal LayerStatus() {}

  /// <summary>The layer's name, the one the cue commands take.</summary>
  public string Name { get; internal set; }
  /// <summary>The layer's priority; layers combine from the lowest up.</summary>
  public int Priority { get; internal set; }
  /// <summary>Whether the layer takes part in the output.</summary>
  public bool Active { get; internal set; }
  /// <summary>How the layer combines with the layers below.</summary>
  public BlendMode Mode { get; internal set; }
  /// <summary>The layer's weight in an <see cref="BlendMode.Alpha"/> combination, 0 to 1.</summary>
  public float Opacity { get; internal set; }
  /// <summary>The number of the layer's current cue; null for none.</summary>
  public float? CurrentCue { get; internal set; }
  /// <summary>The number of the cue <see cref="Show.Go"/> would start; null for none.</summary>
  public float? NextCue { get; internal set; }
  /// <summary>The id of the timeline the layer played last ("" for none).</summary>
  public string Timeline { get; internal set; }
  /// <summary>A timeline is playing (not stopped, not yet ended).</summary>
  public bool Playing { get; internal set; }
  /// <summary>The playing timeline has reached its end.</summary>
  public bool Ended { get; internal set; }
  /// <summary>The layer was released (<see cref="Show.Release"/>) and no cue has started on it
  /// since: it takes no part in the output.</summary>
  public bool Released { get; internal set; }
  /// <summary>Time since the current cue started (zero when nothing plays).</summary>
  public TimeSpan Elapsed { get; internal set; }
  /// <summary>The length of the playing timeline; null when it has none or loops forever.</summary>
  public TimeSpan? Length { get; internal set; }
  /// <summary>How far the current cue has come, 0 to 1; null when its length is unknown.</summary>
  public float? Progress { get; internal set; }

  /// <summary>A line for displays: "main: cue 2 (next 3), playing, 45 %".</summary>
  public override string ToString() {
    var c = CultureInfo.InvariantCulture;
    string text = Name + ": " + (CurrentCue.HasValue ? "cue " + CurrentCue.Value.ToString(c) : "no cue");
    if (NextCue.HasValue)
      text += " (next " + NextCue.Value.ToString(c) + ")";
    text += Released ? ", released" : Playing ? ", playing" : Ended ? ", ended" : ", stopped";
    if (Progress.HasValue)
      text += ", " + Math.Round(Progress.Value * 100).ToString(c) + " %";
    return text;
  }
}

/// <summary>The layer and the number of a cue that started.</summary>
public sealed class CueStartedEventArgs : EventArgs {
  internal CueStartedEventArgs(string layer, float cue) { Layer = layer; Cue = cue; }
  /// <summary>The name of the layer the cue started on.</summary>
  public string Layer { get; private set; }
  /// <summary>The number of the cue in the layer's cue list.</summary>
  public float Cue { get; private set; }
}

/// <summary>
/// A show on a rig: the playback (timelines, cues, cue lists, layers, grandmaster, programmer)
/// and the engine that plays it into the rig's devices. Load a show file, <see cref="Attach()"/>
/// the engine to the rig's update loop, <see cref="Start"/> the playback and issue cue commands
/// by layer name (<see cref="Go"/>, <see cref="Back"/>, <see cref="GoTo"/>,
/// <see cref="Stop(string)"/>, <see cref="Release"/>); the rig's patches send the result on every
/// pass. <see cref="GetStatus"/> and <see cref="CueStarted"/> follow what the layers do.
/// </summary>
/// <remarks>
/// Dispose the show before its rig (a show keeps its rig reachable, and a show whose rig was
/// disposed first throws <see cref="ObjectDisposedException"/>); do not dispose it while another
/// thread still issues commands to it. The cue commands, levels and status may be used from any
/// thread, also while the rig's loop runs. Without <see cref="Dispose()"/>, the collector's
/// finalizer detaches and releases the show.
/// </remarks>
public sealed class Show : IDisposable {
  /// <summary>The function pid under which <see cref="Attach()"/> registers the engine with the
  /// rig's loop.</summary>
  public const int DefaultFunctionPid = 1000;

  readonly Rig rig;
  readonly Func<ulong> clock;
  IntPtr handle;
  GCHandle self;
  // Proxies of the playback end with the show, and the show's with its rig (Lifetime.cs).
  readonly Lifetime life = new Lifetime();

  /// <summary>An empty show on <paramref name="rig"/>, timed by a monotonic clock.</summary>
  /// <exception cref="ArgumentNullException"><paramref name="rig"/> is null.</exception>
  public Show(Rig rig) : this(rig, null) {}

  /// <summary>
  /// An empty show on <paramref name="rig"/>, timed by <paramref name="clockMilliseconds"/>
  /// (milliseconds; a time code, say). The clock is read on the thread of each engine pass; a
  /// time before one it already gave counts as that earlier time, and an exception it throws
  /// goes to <see cref="CallbackErrors"/> (the pass takes the previous time). Null: a monotonic
  /// clock.
  /// </summary>
  /// <exception cref="ArgumentNullException"><paramref name="rig"/> is null.</exception>
  public Show(Rig rig, Func<ulong> clockMilliseconds) {
    if (rig == null)
      throw new ArgumentNullException("rig");
    this.rig = rig;
    clock = clockMilliseconds;
    self = GCHandle.Alloc(this, GCHandleType.Weak);
    handle = ShowNative.create(RigHandle(), clock == null ? null : ShowNative.Clock, ShowNative.Cue, GCHandle.ToIntPtr(self));
    if (handle == IntPtr.Zero) {
      self.Free();
      throw new InvalidOperationException("The show could not be created (see the library's log)");
    }
    rig.swigLifetime.Adopt(life, life, null);
  }

  ~Show() { Dispose(false); }

  /// <summary>Detaches the engine from the rig's loop and releases the show.</summary>
  public void Dispose() {
    Dispose(true);
    GC.SuppressFinalize(this);
  }

  void Dispose(bool disposing) {
    lock (this) {
      if (handle == IntPtr.Zero)
        return;
      life.End();
      ShowNative.destroy(handle, RigAlive() ? 1 : 0);
      handle = IntPtr.Zero;
      self.Free();
    }
  }

  /// <summary>The rig the show plays on.</summary>
  public Rig Rig { get { return rig; } }

  /// <summary>The native playback, for <see cref="PlaybackSnapshot"/> (valid while the show
  /// is).</summary>
  public SWIGTYPE_p_Corvantis__ShowControl__Playback Playback {
    get {
      IntPtr playback = ShowNative.playback(Handle());
      var proxy = new SWIGTYPE_p_Corvantis__ShowControl__Playback(playback, false);
      proxy.swigLife = life.Child(playback);
      return proxy;
    }
  }

  // ---- files and running ----

  /// <summary>Replaces the show with the show file at <paramref name="path"/>. A freshly loaded
  /// show plays nothing until a cue command starts a cue.</summary>
  /// <returns>False (logged) when the file cannot be read or holds no show.</returns>
  public bool Load(string path) { return ShowNative.load(Handle(), NotNull(path, "path")) != 0; }

  /// <summary>Writes the show file.</summary>
  /// <returns>False (logged) when the file exists and <paramref name="overwrite"/> is false, or
  /// when it cannot be written.</returns>
  public bool Save(string path, bool overwrite = false) {
    return ShowNative.save(Handle(), NotNull(path, "path"), overwrite ? 1 : 0) != 0;
  }

  /// <summary>Lets the engine's passes run (they do nothing while the show is stopped).</summary>
  public void Start() { ShowNative.start(Handle()); }

  /// <summary>Stops the engine's passes; within a fraction of a pass none is working.</summary>
  public void Stop() { ShowNative.stop(Handle()); }

  /// <summary>Whether the show is started.</summary>
  public bool IsRunning { get { return ShowNative.isRunning(Handle()) != 0; } }

  /// <summary>Registers the engine as the rig's additional function
  /// <see cref="DefaultFunctionPid"/>, so every pass of the rig's loop first plays the
  /// show.</summary>
  /// <returns>False (logged) when already attached or when the pid is taken.</returns>
  public bool Attach() { return Attach(DefaultFunctionPid); }

  /// <summary>Registers the engine as the rig's additional function <paramref name="pid"/>.</summary>
  /// <returns>False (logged) when already attached or when the pid is taken.</returns>
  public bool Attach(int pid) { return ShowNative.attach(Handle(), pid) != 0; }

  /// <summary>Removes the engine from the rig's loop; false when it was not attached.</summary>
  public bool Detach() { return ShowNative.detach(Handle()) != 0; }

  /// <summary>Whether the engine is registered with the rig's loop.</summary>
  public bool IsAttached { get { return ShowNative.isAttached(Handle()) != 0; } }

  /// <summary>One engine pass at the clock's time, without the rig's loop (nothing while the
  /// show is stopped).</summary>
  public void Pass() { ShowNative.pass(Handle()); }

  // ---- cue commands ----

  /// <summary>Starts the cue after the layer's current cue (the first when it has none).</summary>
  /// <returns>False (logged) on the last cue or for an unknown layer.</returns>
  public bool Go(string layer) { return ShowNative.go(Handle(), NotNull(layer, "layer")) != 0; }

  /// <summary>Starts the cue before the layer's current cue.</summary>
  /// <returns>False (logged) on the first cue, with none, or for an unknown layer.</returns>
  public bool Back(string layer) { return ShowNative.back(Handle(), NotNull(layer, "layer")) != 0; }

  /// <summary>Starts cue <paramref name="cue"/> of the layer's cue list.</summary>
  /// <returns>False (logged) for an unknown cue or layer; nothing changes then.</returns>
  public bool GoTo(string layer, float cue) { return ShowNative.goTo(Handle(), NotNull(layer, "layer"), cue) != 0; }

  /// <summary>Stops the layer's timeline where it is: the layer keeps showing its values and
  /// its current cue, so <see cref="Go"/> continues with the next cue.</summary>
  /// <returns>False (logged) for an unknown layer.</returns>
  public bool Stop(string layer) { return ShowNative.stopLayer(Handle(), NotNull(layer, "layer")) != 0; }

  /// <summary>Releases the layer: its timeline stops, its values are dropped and it leaves the
  /// output until a cue starts on it again (<see cref="Go"/> starts its first cue). From the
  /// next pass on its parameters show what the layers below give them, and those no other layer
  /// holds return to their home values at once.</summary>
  /// <returns>False (logged) for an unknown layer; true also for a layer already released.</returns>
  public bool Release(string layer) { return ShowNative.release(Handle(), NotNull(layer, "layer")) != 0; }

  /// <summary>
  /// Raised for every cue that starts on a layer, by a cue command of this show or one an event
  /// of the show issued. It is raised on the thread that issued the command (the rig's update
  /// thread for one an event issued), after the engine has let go of the show, so a handler may
  /// read <see cref="GetStatus"/> and issue cue commands. An exception a handler throws goes to
  /// <see cref="CallbackErrors"/>.
  /// </summary>
  public event EventHandler<CueStartedEventArgs> CueStarted;

  internal void RaiseCueStarted(string layer, float cue) {
    EventHandler<CueStartedEventArgs> handlers = CueStarted;
    if (handlers != null)
      handlers(this, new CueStartedEventArgs(layer, cue));
  }

  // ---- levels and status ----

  /// <summary>The show's master level, scaling every intensity of the output (0 to 1).</summary>
  public float Grandmaster {
    get { return ShowNative.grandmaster(Handle()); }
    set { ShowNative.setGrandmaster(Handle(), value); }
  }

  /// <summary>Sets the layer's opacity, its weight in an <see cref="BlendMode.Alpha"/>
  /// combination (clamped into 0 to 1 when combined).</summary>
  /// <returns>False for an unknown layer.</returns>
  public bool SetOpacity(string layer, float opacity) {
    return ShowNative.setOpacity(Handle(), NotNull(layer, "layer"), opacity) != 0;
  }

  /// <summary>Every layer's status, in combination order (waits for a running pass).</summary>
  public IList<LayerStatus> GetStatus() {
    var layers = new List<LayerStatus>();
    GCHandle target = GCHandle.Alloc(layers);
    try {
      ShowNative.status(Handle(), ShowNative.Status, GCHandle.ToIntPtr(target));
    } finally {
      target.Free();
    }
    return layers;
  }

  // ---- plumbing ----

  IntPtr Handle() {
    if (handle == IntPtr.Zero)
      throw new ObjectDisposedException("Show");
    if (!RigAlive())
      throw new ObjectDisposedException("Rig", "The show's rig was disposed before the show");
    return handle;
  }

  IntPtr RigHandle() {
    IntPtr cPtr = Rig.getCPtr(rig).Handle;
    if (cPtr == IntPtr.Zero)
      throw new ObjectDisposedException("Rig");
    return cPtr;
  }

  bool RigAlive() {
    try {
      return Rig.getCPtr(rig).Handle != IntPtr.Zero;
    } catch (ObjectDisposedException) {
      return false;
    }
  }

  static string NotNull(string value, string name) {
    if (value == null)
      throw new ArgumentNullException(name);
    return value;
  }

  internal ulong ReadClock() { return clock(); }
}

// P/Invoke declarations of binding/ext/ShowExt.cpp and the delegates it calls.
internal static class ShowNative {
  const string Native = "CorvantisSharpExt";

  [StructLayout(LayoutKind.Sequential)]
  internal struct LayerStatusData {
    public IntPtr name;
    public IntPtr timeline;
    public ulong elapsed;
    public ulong length;
    public int priority;
    public int active;
    public int mode;
    public float opacity;
    public float currentCue;
    public float nextCue;
    public float progress;
    public int playing;
    public int ended;
    public int released;
  }

  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  internal delegate ulong ClockThunk(IntPtr context);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  internal delegate void CueThunk(IntPtr context, IntPtr layer, float cue);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  internal delegate void StatusSink(IntPtr context, ref LayerStatusData status);

  // The delegates native code calls, alive for the whole process.
  internal static readonly ClockThunk Clock = ReadClock;
  internal static readonly CueThunk Cue = CueStarted;
  internal static readonly StatusSink Status = AddStatus;

  static void CueStarted(IntPtr context, IntPtr layer, float cue) {
    try {
      var show = GCHandle.FromIntPtr(context).Target as Show;
      if (show != null)
        show.RaiseCueStarted(Marshal.PtrToStringUTF8(layer), cue);
    } catch (Exception e) {
      ManagedEntry.Report(e);
    }
  }

  static ulong ReadClock(IntPtr context) {
    try {
      var show = GCHandle.FromIntPtr(context).Target as Show;
      return show == null ? 0 : show.ReadClock();   // 0: the previous time (the clock never goes back)
    } catch (Exception e) {
      ManagedEntry.Report(e);
      return 0;
    }
  }

  static void AddStatus(IntPtr context, ref LayerStatusData s) {
    try {
      var layers = (List<LayerStatus>)GCHandle.FromIntPtr(context).Target;
      layers.Add(new LayerStatus {
        Name = Marshal.PtrToStringUTF8(s.name),
        Timeline = Marshal.PtrToStringUTF8(s.timeline),
        Elapsed = TimeSpan.FromMilliseconds(s.elapsed),
        Length = s.length == 0 ? (TimeSpan?)null : TimeSpan.FromMilliseconds(s.length),
        Priority = s.priority,
        Active = s.active != 0,
        Mode = (BlendMode)s.mode,
        Opacity = s.opacity,
        CurrentCue = s.currentCue < 0 ? (float?)null : s.currentCue,
        NextCue = s.nextCue < 0 ? (float?)null : s.nextCue,
        Progress = s.progress < 0 ? (float?)null : s.progress,
        Playing = s.playing != 0,
        Ended = s.ended != 0,
        Released = s.released != 0,
      });
    } catch (Exception e) {
      ManagedEntry.Report(e);
    }
  }

  [DllImport(Native, EntryPoint = "CorvantisExt_Show_create")]
  internal static extern IntPtr create(IntPtr rig, ClockThunk clock, CueThunk cue, IntPtr context);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_destroy")]
  internal static extern void destroy(IntPtr show, int rigAlive);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_playback")]
  internal static extern IntPtr playback(IntPtr show);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_load")]
  internal static extern int load(IntPtr show, [MarshalAs(UnmanagedType.LPUTF8Str)] string path);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_save")]
  internal static extern int save(IntPtr show, [MarshalAs(UnmanagedType.LPUTF8Str)] string path, int overwrite);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_start")] internal static extern int start(IntPtr show);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_stop")] internal static extern int stop(IntPtr show);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_isRunning")] internal static extern int isRunning(IntPtr show);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_attach")] internal static extern int attach(IntPtr show, int pid);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_detach")] internal static extern int detach(IntPtr show);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_isAttached")] internal static extern int isAttached(IntPtr show);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_pass")] internal static extern int pass(IntPtr show);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_go")]
  internal static extern int go(IntPtr show, [MarshalAs(UnmanagedType.LPUTF8Str)] string layer);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_back")]
  internal static extern int back(IntPtr show, [MarshalAs(UnmanagedType.LPUTF8Str)] string layer);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_goTo")]
  internal static extern int goTo(IntPtr show, [MarshalAs(UnmanagedType.LPUTF8Str)] string layer, float cue);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_stopLayer")]
  internal static extern int stopLayer(IntPtr show, [MarshalAs(UnmanagedType.LPUTF8Str)] string layer);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_release")]
  internal static extern int release(IntPtr show, [MarshalAs(UnmanagedType.LPUTF8Str)] string layer);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_grandmaster")] internal static extern float grandmaster(IntPtr show);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_setGrandmaster")]
  internal static extern int setGrandmaster(IntPtr show, float level);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_setOpacity")]
  internal static extern int setOpacity(IntPtr show, [MarshalAs(UnmanagedType.LPUTF8Str)] string layer, float opacity);
  [DllImport(Native, EntryPoint = "CorvantisExt_Show_status")]
  internal static extern int status(IntPtr show, StatusSink sink, IntPtr context);
}

}
