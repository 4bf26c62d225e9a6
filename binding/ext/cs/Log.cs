// The library's log channel from C#: minimum level and destination (binding/ext/LogExt.cpp).
using System;
using System.Runtime.InteropServices;

namespace Corvantis {

/// <summary>Severity of a library log line; <see cref="Off"/> as the minimum level writes nothing.</summary>
public enum LogLevel {
  /// <summary>Details for finding faults.</summary>
  Debug = 0,
  /// <summary>What the library is doing (loading files, starting loops).</summary>
  Info = 1,
  /// <summary>Something unexpected that the library worked around.</summary>
  Warn = 2,
  /// <summary>An operation failed.</summary>
  Error = 3,
  /// <summary>A failure that leaves part of the rig unusable.</summary>
  Critical = 4,
  /// <summary>A failure the library cannot go on from.</summary>
  Fatal = 5,
  /// <summary>Above every severity: as the minimum level, nothing is written.</summary>
  Off = 6
}

/// <summary>Receives one library log line: its level and its message (without level name,
/// time or newline).</summary>
public delegate void LogHandler(LogLevel level, string message);

/// <summary>
/// The library's process-wide log channel, shared by every caller in the process (native and
/// managed). Without any code, the environment chooses: <c>CORVANTIS_LOG_LEVEL</c> (DEBUG, INFO,
/// WARN, ERROR, CRITICAL, FATAL or OFF) and <c>CORVANTIS_LOG_FILE</c> (a file lines are appended
/// to), read once when the library first logs; a value that cannot be used gets one warning line
/// and the default (everything, to standard error). What a program sets here replaces that.
/// </summary>
public static class Log {
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  delegate void LogThunk(int level, IntPtr message);

  const string Native = "CorvantisSharpExt";
  [DllImport(Native, EntryPoint = "CorvantisExt_Log_setMinimumLevel")] static extern int setMinimumLevel(int level);
  [DllImport(Native, EntryPoint = "CorvantisExt_Log_minimumLevel")] static extern int minimumLevel();
  [DllImport(Native, EntryPoint = "CorvantisExt_Log_toStandardError")] static extern int toStandardError();
  [DllImport(Native, EntryPoint = "CorvantisExt_Log_toFile")]
  static extern int toFile([MarshalAs(UnmanagedType.LPUTF8Str)] string path);
  [DllImport(Native, EntryPoint = "CorvantisExt_Log_toCallback")] static extern int toCallback(LogThunk thunk);
  [DllImport(Native, EntryPoint = "CorvantisExt_Log_write")]
  static extern int write(int level, [MarshalAs(UnmanagedType.LPUTF8Str)] string message);

  // The one delegate native code calls, alive for the whole process; it forwards to `handler`.
  static readonly LogThunk thunk = Dispatch;
  static volatile LogHandler handler;
  static readonly object changing = new object();
  static bool restoreAtExit;

  /// <summary>Lines below this level are dropped; <see cref="LogLevel.Off"/> drops every
  /// line.</summary>
  /// <exception cref="ArgumentOutOfRangeException">The value is not one of <see cref="LogLevel"/>.</exception>
  public static LogLevel MinimumLevel {
    get { return (LogLevel)minimumLevel(); }
    set {
      if (setMinimumLevel((int)value) == 0)
        throw new ArgumentOutOfRangeException("value", value, "not a log level");
    }
  }

  /// <summary>Writes the following lines to standard error (the default).</summary>
  public static void ToStandardError() {
    lock (changing) {
      toStandardError();
      handler = null;
    }
  }

  /// <summary>Appends the following lines to the file <paramref name="path"/>.</summary>
  /// <returns>False, keeping the current destination, when the file cannot be opened for
  /// appending.</returns>
  /// <exception cref="ArgumentNullException"><paramref name="path"/> is null.</exception>
  public static bool ToFile(string path) {
    if (path == null)
      throw new ArgumentNullException("path");
    lock (changing) {
      if (toFile(path) == 0)
        return false;
      handler = null;
      return true;
    }
  }

  /// <summary>
  /// Hands the level and message of every following line to <paramref name="callback"/>
  /// instead of writing it; null restores standard error. The callback runs on the thread that
  /// logs (often the rig's update thread), one line at a time while other threads' lines wait,
  /// so it should return quickly. An exception it throws goes to <see cref="CallbackErrors"/>
  /// and the library goes on. A line the library logs while the callback runs (when it calls
  /// into the library) goes to standard error. At process exit standard error takes over again.
  /// </summary>
  public static void ToCallback(LogHandler callback) {
    if (callback == null) {
      ToStandardError();
      return;
    }
    lock (changing) {
      handler = callback;
      toCallback(thunk);
      if (!restoreAtExit) {
        restoreAtExit = true;
        // Native threads may still log while the runtime shuts down.
        AppDomain.CurrentDomain.ProcessExit += (sender, e) => ToStandardError();
      }
    }
  }

  /// <summary>Writes one line through the library's log channel (with its format, filter and
  /// destination).</summary>
  /// <exception cref="ArgumentNullException"><paramref name="message"/> is null.</exception>
  /// <exception cref="ArgumentOutOfRangeException"><paramref name="level"/> is
  /// <see cref="LogLevel.Off"/> or not a log level.</exception>
  public static void Write(LogLevel level, string message) {
    if (message == null)
      throw new ArgumentNullException("message");
    if (level < LogLevel.Debug || level >= LogLevel.Off)
      throw new ArgumentOutOfRangeException("level", level, "not the level of a line");
    write((int)level, message);
  }

  static void Dispatch(int level, IntPtr message) {
    try {
      LogHandler current = handler;
      if (current != null)
        current((LogLevel)level, Marshal.PtrToStringUTF8(message));
    } catch (Exception e) {
      ManagedEntry.Report(e);
    }
  }
}

/// Shared by the delegates native code calls (log lines, show clocks and cue events).
internal static class ManagedEntry {
  // Hands an exception of managed code called from native code to CallbackErrors; nothing may
  // unwind into the native caller, not even an exception of a Raised handler.
  internal static void Report(Exception e) {
    try {
      CallbackErrors.Report(e);
    } catch (Exception again) {
      try { Console.Error.WriteLine("Corvantis: a CallbackErrors.Raised handler threw: " + again); } catch (Exception) {}
    }
  }
}

}
