// The library's log channel from C#: level, file and callback, and the environment variables
// that choose them for a program that sets nothing.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;

namespace Corvantis.Tests {

public static class LogTests {
  // Restores the defaults after a test that changed them.
  sealed class Restore : IDisposable {
    public void Dispose() {
      Log.ToStandardError();
      Log.MinimumLevel = LogLevel.Debug;
    }
  }

  [Test]
  public static void ACallbackReceivesLevelAndMessageAboveTheMinimumFromAnyThread() {
    var lines = new List<Tuple<LogLevel, string, int>>();
    using (new Restore())
    using (var rig = new Rig()) {
      Log.ToCallback((level, message) => { lock (lines) lines.Add(Tuple.Create(level, message, Thread.CurrentThread.ManagedThreadId)); });
      rig.setRefreshRate(0);                           // the library logs an ERROR
      Log.Write(LogLevel.Info, "from C# — ünïcode");
      Log.MinimumLevel = LogLevel.Error;
      Check.Equal(LogLevel.Error, Log.MinimumLevel, "minimum level read back");
      Log.Write(LogLevel.Warn, "dropped below the minimum");
      Log.MinimumLevel = LogLevel.Off;
      Log.Write(LogLevel.Fatal, "dropped: the log is off");
      Log.MinimumLevel = LogLevel.Debug;

      var done = new ManualResetEventSlim();
      rig.addFunction(1, () => { if (!done.IsSet) { Log.Write(LogLevel.Warn, "from the update thread"); done.Set(); } });
      rig.run();
      Check.True(done.Wait(5000), "the rig's loop ran the function");
      rig.stop();
    }
    lock (lines) {
      Check.Sequence(new[] { "Refresh rate 0 refused; the rig keeps its rate of 40", "from C# — ünïcode", "from the update thread" },
                     lines.Select(l => l.Item2).Where(m => !m.Contains("update loop")), "messages");
      Check.Equal(LogLevel.Error, lines[0].Item1, "the library's level");
      Check.Equal(LogLevel.Info, lines[1].Item1, "the written level");
      Check.True(lines.Last().Item3 != Thread.CurrentThread.ManagedThreadId, "called on the update thread");
    }
  }

  [Test]
  public static void ACallbackThatThrowsOrCallsTheLibraryDoesNotStopIt() {
    var received = new List<string>();
    var errors = new List<Exception>();
    Action<Exception> onError = e => { lock (errors) errors.Add(e); };
    CallbackErrors.Raised += onError;
    using (new Restore())
    using (var rig = new Rig()) {
      Log.ToCallback((level, message) => {
        received.Add(message);
        if (message == "throw")
          throw new InvalidOperationException("a broken log handler");
        if (message == "call back")
          rig.setRefreshRate(0);                     // logs again from inside the callback
      });
      Log.Write(LogLevel.Info, "throw");
      Log.Write(LogLevel.Info, "call back");
      Log.Write(LogLevel.Info, "still delivered");
    }
    CallbackErrors.Raised -= onError;
    Check.Sequence(new[] { "throw", "call back", "still delivered" }, received, "lines received; the nested one went to standard error");
    Check.Equal(1, errors.Count, "the exception went to CallbackErrors");
    Check.Equal("a broken log handler", errors[0].Message);
  }

  [Test]
  public static void LinesGoToAFileOrStayWhereTheyWereWhenItCannotBeOpened() {
    string path = Path.Combine(Path.GetTempPath(), "corvantis-managed-" + Guid.NewGuid() + ".log");
    var received = new List<string>();
    try {
      using (new Restore()) {
        Check.True(Log.ToFile(path), "the file opens");
        Log.Write(LogLevel.Warn, "into the file");
        Log.ToCallback((level, message) => received.Add(message));
        Check.False(Log.ToFile("/nonexistent-dir/x.log"), "a file that cannot be opened");
        Log.Write(LogLevel.Warn, "still to the callback");
      }
      string[] lines = File.ReadAllLines(path);
      Check.Equal(1, lines.Length, "one line in the file");
      Check.True(lines[0].StartsWith("[WARN]\t") && lines[0].EndsWith(" into the file"), "the line's form: " + lines[0]);
      Check.Sequence(new[] { "still to the callback" }, received, "the callback stayed");
    } finally {
      File.Delete(path);
    }
    Check.Throws<ArgumentNullException>(() => Log.ToFile(null), "ToFile(null)");
    Check.Throws<ArgumentOutOfRangeException>(() => Log.MinimumLevel = (LogLevel)7, "an unknown level");
    Check.Throws<ArgumentOutOfRangeException>(() => Log.Write(LogLevel.Off, "x"), "a line at Off");
    Check.Equal(LogLevel.Debug, Log.MinimumLevel, "the level unchanged");
  }

  // Run by the next test in a child process with the environment set: a program that configures
  // nothing and makes the library log (INFO while loading, ERROR for a missing file).
  [Test]
  public static void EnvironmentChild_LogsWithoutConfiguring() {
    using (var rig = new Rig()) {
      rig.load(Path.Combine(Environment.GetEnvironmentVariable("CORVANTIS_SOURCE_DIR") ?? "../..", "examples/demo-rig.json"));
      rig.load("/nonexistent-dir/rig.json");
    }
  }

  static string RunChild(string level, string file, out string standardError) {
    var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                                     "--debug \"" + typeof(LogTests).Assembly.Location + "\" EnvironmentChild_") {
      UseShellExecute = false, RedirectStandardError = true, RedirectStandardOutput = true,
    };
    start.EnvironmentVariables["CORVANTIS_LOG_LEVEL"] = level;
    start.EnvironmentVariables["CORVANTIS_LOG_FILE"] = file;
    using (var child = Process.Start(start)) {
      string output = child.StandardOutput.ReadToEnd();
      standardError = child.StandardError.ReadToEnd();
      child.WaitForExit();
      Check.Equal(0, child.ExitCode, "the child's tests pass: " + output);
      return output;
    }
  }

  [Test]
  public static void TheEnvironmentChoosesLevelAndFileForAProgramThatSetsNothing() {
    string path = Path.Combine(Path.GetTempPath(), "corvantis-env-" + Guid.NewGuid() + ".log");
    try {
      string errors;
      RunChild("error", path, out errors);
      Check.Equal("", errors, "nothing on standard error");
      string[] lines = File.ReadAllLines(path);
      Check.True(lines.Length > 0 && lines.All(l => l.StartsWith("[ERROR]\t")), "only ERROR lines in the file: " + string.Join(" | ", lines));

      RunChild("loud", "", out errors);
      string[] errorLines = errors.Split('\n');
      Check.True(errorLines[0].StartsWith("[WARN]\t") && errorLines[0].EndsWith(
                     " CORVANTIS_LOG_LEVEL=\"loud\" is not a log level (DEBUG, INFO, WARN, ERROR, CRITICAL, FATAL or OFF); logging from DEBUG"),
                 "one warning first: " + errorLines[0]);
      Check.Equal(1, errorLines.Count(l => l.Contains("CORVANTIS_LOG")), "exactly one warning line");
      Check.True(errorLines.Any(l => l.StartsWith("[INFO]\t")), "then everything from DEBUG up");
    } finally {
      File.Delete(path);
    }
  }
}

}
