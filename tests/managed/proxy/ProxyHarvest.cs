// Instances of every proxy class of CorvantisSharp.dll, found by reflection rather than written
// out class by class: from a rig loaded from the demo rig file, every public constructor and
// every function that returns a proxy is called (with arguments drawn from a small pool and from
// what was found so far), a few rounds deep.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;

namespace Corvantis.Tests {

public sealed class ProxyHarvest {
  public static readonly Assembly Library = typeof(Rig).Assembly;

  // Strings that name things in the demo rig: devices, the patch, an interface, parameters of
  // every type, a metadata key, selectors.
  static readonly string[] Words = { "spot-1", "dim-1", "dmx", "art", "intensity", "color", "gobo", "pan", "area", "$area=front", "*" };

  /// The public proxy classes of the assembly: those with SWIG's static getCPtr.
  public static List<Type> ProxyClasses() {
    return Library.GetTypes()
        .Where(t => t.IsPublic && t.IsClass && t.GetMethod("getCPtr", BindingFlags.NonPublic | BindingFlags.Static, null, new[] { t }, null) != null)
        .OrderBy(t => t.Name).ToList();
  }

  /// The proxy classes a caller can get an instance of: made by a public constructor, or returned
  /// by a public function or property.
  public static List<Type> ObtainableClasses() {
    var proxies = new HashSet<Type>(ProxyClasses());
    var obtainable = new HashSet<Type>();
    foreach (var type in Library.GetTypes().Where(t => t.IsPublic)) {
      if (proxies.Contains(type) && !type.IsAbstract && type.GetConstructors().Any())
        obtainable.Add(type);
      foreach (var m in type.GetMethods(BindingFlags.Public | BindingFlags.Instance | BindingFlags.Static | BindingFlags.DeclaredOnly))
        if (proxies.Contains(m.ReturnType))
          obtainable.Add(m.ReturnType);
    }
    return obtainable.OrderBy(t => t.Name).ToList();
  }

  /// The public class of the library that `type` is (or derives from): a library-made object of
  /// an abstract class counts as that class, a managed subclass as its library base.
  public static Type LibraryClass(Type type) {
    while (type != null && !(type.Assembly == Library && type.IsPublic))
      type = type.BaseType;
    return type;
  }

  public readonly Rig Root;
  public readonly List<object> Found = new List<object>();
  /// Objects of the library's other disposable classes that were made.
  public readonly List<object> Others = new List<object>();
  readonly IntPtr buffer = Marshal.AllocHGlobal(512);

  /// With `constructors` false, everything found comes from the rig through its functions.
  public ProxyHarvest(string rigFile, bool constructors, int rounds = 3) {
    Root = new Rig(rigFile);
    Add(Root);
    if (constructors) {
      foreach (var type in ProxyClasses().Where(t => !t.IsAbstract))
        foreach (var ctor in type.GetConstructors())
          foreach (var args in Arguments(ctor.GetParameters()))
            Try(() => Add(ctor.Invoke(args)));
      // The library's other disposable classes (a show, say) hand out proxies too.
      var proxies = new HashSet<Type>(ProxyClasses());
      foreach (var type in Library.GetTypes().Where(t => t.IsPublic && !t.IsAbstract && !proxies.Contains(t) &&
                                                         typeof(IDisposable).IsAssignableFrom(t)))
        foreach (var ctor in type.GetConstructors())
          foreach (var args in Arguments(ctor.GetParameters()).Take(1))
            Try(() => Others.Add(ctor.Invoke(args)));
    }
    int from = 0;
    for (int round = 0; round < rounds; round++) {
      var sources = Found.Skip(from).Concat(round == 0 ? Others : new List<object>()).ToList();
      from = Found.Count;
      foreach (var source in sources)
        foreach (var m in Functions(source.GetType(), BindingFlags.Instance))
          foreach (var args in Arguments(m.GetParameters()))
            Try(() => Add(m.Invoke(source, args)));
      foreach (var type in new[] { typeof(CorvantisSharp) }.Concat(ProxyClasses()))
        foreach (var m in Functions(type, BindingFlags.Static))
          if (constructors || m.GetParameters().Any(p => ProxyClasses().Contains(p.ParameterType)))
            foreach (var args in Arguments(m.GetParameters()))
              Try(() => Add(m.Invoke(null, args)));
    }
  }

  /// The instances found of each library class.
  public Dictionary<Type, List<object>> ByClass() {
    return Found.GroupBy(o => LibraryClass(o.GetType())).ToDictionary(g => g.Key, g => g.ToList());
  }

  // Public functions and property getters of `type` that return a proxy.
  static IEnumerable<MethodInfo> Functions(Type type, BindingFlags kind) {
    var proxies = new HashSet<Type>(ProxyClasses());
    return type.GetMethods(BindingFlags.Public | kind)
        .Where(m => m.DeclaringType.Assembly == Library && proxies.Contains(m.ReturnType) && !m.IsGenericMethod);
  }

  // A few instances of each class are enough, and keep the rounds small.
  const int PerClass = 6;
  readonly Dictionary<Type, int> perClass = new Dictionary<Type, int>();
  readonly HashSet<Type> proxyClasses = new HashSet<Type>(ProxyClasses());

  void Add(object found) {
    if (found == null)
      return;
    Type type = LibraryClass(found.GetType());
    if (type == null || !proxyClasses.Contains(type) || Found.Any(o => ReferenceEquals(o, found)))
      return;
    int n;
    perClass.TryGetValue(type, out n);
    if (n >= PerClass) {
      ((IDisposable)found).Dispose();
      return;
    }
    perClass[type] = n + 1;
    Found.Add(found);
  }

  static void Try(Action action) {
    try { action(); } catch (TargetInvocationException) { } catch (ArgumentException) { }
  }

  /// Argument lists for a call: one per word of the pool when a parameter is a string, values
  /// of the pool or of what was found so far for the rest (null where nothing fits).
  public IEnumerable<object[]> Arguments(ParameterInfo[] parameters) {
    bool takesText = parameters.Any(p => p.ParameterType == typeof(string));
    foreach (var word in takesText ? Words : new[] { "" }) {
      var args = new object[parameters.Length];
      bool usable = true;
      for (int i = 0; i < parameters.Length; i++) {
        object value;
        if (!Value(parameters[i].ParameterType, word, out value))
          usable = false;
        args[i] = value;
      }
      if (usable)
        yield return args;
    }
  }

  bool Value(Type type, string word, out object value) {
    value = null;
    if (type == typeof(string)) value = word;
    else if (type == typeof(uint)) value = 31u;
    else if (type == typeof(int)) value = 1;
    else if (type == typeof(float)) value = 0.5f;
    else if (type == typeof(double)) value = 0.5;
    else if (type == typeof(bool)) value = true;
    else if (type == typeof(byte)) value = (byte)1;
    else if (type == typeof(IntPtr)) value = buffer;
    else if (type == typeof(double[])) value = new double[3];
    else if (type == typeof(float[])) value = new float[3];
    else if (type == typeof(string[])) value = new string[4];
    else if (type == typeof(byte[])) value = new byte[4];
    else if (type == typeof(EventHandler<DeviceChangedEventArgs>)) value = (EventHandler<DeviceChangedEventArgs>)((s, e) => {});
    else if (type.IsEnum) value = Enum.GetValues(type).GetValue(0);
    else if (type == typeof(DeviceChangedHandler)) value = (DeviceChangedHandler)(d => {});
    else if (type == typeof(Action)) value = (Action)(() => {});
    else if (type.IsByRef || type.IsPointer) return false;
    else if (!type.IsValueType) {
      // A live instance found so far (the root rig for a rig), or null.
      value = type == typeof(Rig) ? Root : Found.FirstOrDefault(o => type.IsInstanceOfType(o));
    } else return false;
    return true;
  }
}

}
