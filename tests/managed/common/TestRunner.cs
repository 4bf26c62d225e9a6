// A small test runner for the managed suites: every public static method marked [Test] in this
// assembly runs once; a failed check or an unexpected exception fails the test. The process exit
// code is the number of failed tests (0 when all pass).
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;

namespace Corvantis.Tests {

[AttributeUsage(AttributeTargets.Method)]
public sealed class TestAttribute : Attribute {}

public sealed class CheckFailed : Exception {
  public CheckFailed(string message) : base(message) {}
}

public static class Check {
  public static void True(bool condition, string what = "condition") {
    if (!condition) throw new CheckFailed(what + " is false");
  }

  public static void False(bool condition, string what = "condition") {
    if (condition) throw new CheckFailed(what + " is true");
  }

  public static void Equal<T>(T expected, T actual, string what = "value") {
    if (!EqualityComparer<T>.Default.Equals(expected, actual))
      throw new CheckFailed(string.Format("{0}: expected <{1}>, got <{2}>", what, expected, actual));
  }

  public static void Near(double expected, double actual, double tolerance, string what = "value") {
    if (Math.Abs(expected - actual) > tolerance)
      throw new CheckFailed(string.Format("{0}: expected {1} within {2}, got {3}", what, expected, tolerance, actual));
  }

  public static void Sequence<T>(IEnumerable<T> expected, IEnumerable<T> actual, string what = "sequence") {
    var e = expected.ToList();
    var a = actual.ToList();
    if (!e.SequenceEqual(a))
      throw new CheckFailed(string.Format("{0}: expected [{1}], got [{2}]", what, string.Join(", ", e), string.Join(", ", a)));
  }

  public static TException Throws<TException>(Action action, string what = "call") where TException : Exception {
    try {
      action();
    } catch (TException e) {
      return e;
    } catch (Exception e) {
      throw new CheckFailed(string.Format("{0}: expected {1}, got {2}: {3}", what, typeof(TException).Name, e.GetType().Name, e.Message));
    }
    throw new CheckFailed(string.Format("{0}: expected {1}, nothing was thrown", what, typeof(TException).Name));
  }
}

public static class TestRunner {
  public static int Main(string[] args) {
    var tests = Assembly.GetExecutingAssembly().GetTypes()
        .SelectMany(t => t.GetMethods(BindingFlags.Public | BindingFlags.Static))
        .Where(m => m.GetCustomAttributes(typeof(TestAttribute), false).Length > 0)
        .Where(m => args.Length == 0 || args.Any(a => (m.DeclaringType.Name + "." + m.Name).Contains(a)))
        .OrderBy(m => m.DeclaringType.Name).ThenBy(m => m.Name)
        .ToList();
    int failed = 0;
    foreach (var test in tests) {
      string name = test.DeclaringType.Name + "." + test.Name;
      try {
        test.Invoke(null, null);
        Console.WriteLine("PASS " + name);
      } catch (TargetInvocationException e) {
        failed++;
        Exception inner = e.InnerException;
        Console.WriteLine("FAIL " + name + ": " + (inner is CheckFailed ? inner.Message : inner.ToString()));
      }
    }
    Console.WriteLine(string.Format("{0} tests, {1} failed", tests.Count, failed));
    return failed;
  }
}

}
