// The assembly as a .NET tool sees it: its version and the XML documentation file beside it.
using System;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Xml;

namespace Corvantis.Tests {

public static class AssemblyTests {
  [Test]
  public static void TheAssemblyVersionIsTheLibraryVersion() {
    Assembly assembly = typeof(Rig).Assembly;
    Version expected = new Version(Library.Version);
    Version version = assembly.GetName().Version;
    Check.Equal(expected.Major, version.Major, "major");
    Check.Equal(expected.Minor, version.Minor, "minor");
    var informational = (AssemblyInformationalVersionAttribute)assembly
        .GetCustomAttributes(typeof(AssemblyInformationalVersionAttribute), false).Single();
    Check.Equal(Library.Version, informational.InformationalVersion, "informational version");
  }

  static XmlDocument Documentation() {
    string path = Path.ChangeExtension(typeof(Rig).Assembly.Location, ".xml");
    Check.True(File.Exists(path), "the documentation file beside the assembly: " + path);
    var xml = new XmlDocument();
    xml.Load(path);
    return xml;
  }

  static string Summary(XmlDocument xml, string member) {
    XmlNode node = xml.SelectSingleNode("/doc/members/member[@name='" + member + "']/summary");
    return node == null ? null : string.Join(" ", node.InnerText.Split((char[])null, StringSplitOptions.RemoveEmptyEntries));
  }

  [Test]
  public static void TheHeadersCommentsDocumentTheMembersTheyPrecede() {
    XmlDocument xml = Documentation();
    var cases = new[] {
      // member id, the first words of its summary (from the C++ header, or from the ext classes)
      Tuple.Create("T:Corvantis.Rig", "The root of a lighting installation"),
      Tuple.Create("M:Corvantis.Rig.#ctor(System.String)", "load(file);"),
      Tuple.Create("M:Corvantis.Rig.load(System.String)", "Replaces the rig's contents"),
      // an overload SWIG made for a default argument left out
      Tuple.Create("M:Corvantis.Rig.save(System.String)", "Writes the rig file"),
      // constructor overloads told apart by their parameters
      Tuple.Create("M:Corvantis.CorvantisFloat.#ctor(System.Single,System.Single,System.Single,System.Single)",
                   "Stores the four numbers"),
      Tuple.Create("M:Corvantis.CorvantisFloat.#ctor(Corvantis.CorvantisType)", "A copy of other"),
      // an override of a pure virtual operation, a struct, an enumeration, a function of no class
      Tuple.Create("M:Corvantis.DMXInterface.sendDMX(System.IntPtr,System.UInt32)", "Sends one universe"),
      Tuple.Create("T:Corvantis.patchData", "Where one parameter lives"),
      Tuple.Create("T:Corvantis.ColorMode", "Colour model"),
      Tuple.Create("M:Corvantis.CorvantisSharp.blackbodySPD(System.UInt32,System.UInt32)", (string)null),
      // the hand-written classes
      Tuple.Create("T:Corvantis.Shows.Show", "A show on a rig:"),
      Tuple.Create("P:Corvantis.Log.MinimumLevel", "Lines below this level are dropped"),
    };
    foreach (var c in cases) {
      string summary = Summary(xml, c.Item1);
      Check.True(summary != null && summary.Length > 0, c.Item1 + " is documented");
      if (c.Item2 != null)
        Check.True(summary.StartsWith(c.Item2), c.Item1 + ": " + summary);
    }
    // An overload SWIG made for a default argument left out has the whole function's comment.
    Check.Equal(Summary(xml, "M:Corvantis.Rig.save(System.String,System.Boolean)"), Summary(xml, "M:Corvantis.Rig.save(System.String)"),
                "save without overwrite");
    // The copy constructor has no comment of its own: it takes none of its neighbours'.
    Check.Equal(null, Summary(xml, "M:Corvantis.CorvantisFloat.#ctor(Corvantis.CorvantisFloat)"), "the copy constructor");
  }
}

}
