// Carries the C++ headers' `///` comments into the C# proxies SWIG generated, as XML
// documentation comments (<summary>), so that mcs -doc: writes them into CorvantisSharp.xml.
// SWIG 4.1 has no documentation option for C#; this step runs after FixupGenerated.cmake and
// touches nothing but comment lines, so it composes with any modifier the .i files give.
//
//   mono CarryDocs.exe <source root> <dir of generated .cs files> <interface file>...
//
// The headers are the ones the interface files %include. A comment documents the declaration
// that follows it: a class, struct or enum (matched to the C# type of that name), a function
// (to the C# method or constructor of that name in the C# type of its class, an overload by its
// parameter names, then by their number), a data member (to the property of that name) or an
// enumerator. Functions outside a class document the module class's static methods.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;

public static class CarryDocs {
  // A parameter: its name and the class its type names (null for other types).
  sealed class Parameter {
    public string Name;
    public string Class;
  }

  sealed class Doc {
    public Parameter[] Parameters;   // null for types and data members
    public string Text;
  }

  // "Scope.Name" (Scope: the C++ class, "" outside any) to the comments found for it.
  static readonly Dictionary<string, List<Doc>> docs = new Dictionary<string, List<Doc>>();

  public static int Main(string[] args) {
    if (args.Length < 3) {
      Console.Error.WriteLine("usage: CarryDocs <source root> <generated cs dir> <interface file>...");
      return 2;
    }
    var headers = new SortedSet<string>();
    string module = null;
    foreach (string interfaceFile in args.Skip(2)) {
      string text = File.ReadAllText(interfaceFile);
      foreach (Match m in Regex.Matches(text, "^%include \"([^\"]+\\.h)\"", RegexOptions.Multiline))
        headers.Add(Path.Combine(args[0], m.Groups[1].Value));
      Match name = Regex.Match(text, @"^%module(\([^)]*\))?\s+(\w+)", RegexOptions.Multiline);
      if (name.Success)
        module = name.Groups[2].Value;
    }
    foreach (string header in headers)
      ReadHeader(header);

    int carried = 0;
    foreach (string cs in Directory.GetFiles(args[1], "*.cs").OrderBy(f => f))
      carried += Annotate(cs, module);
    Console.WriteLine("CarryDocs: {0} comments from {1} headers", carried, headers.Count);
    return 0;
  }

  // ---- the C++ side ----

  static readonly Regex typeDecl = new Regex(@"^(?:template\s*<[^>]*>\s*)?(class|struct|enum(?:\s+class)?)\s+(\w+)\b(?!\s*;)");
  static readonly Regex enumerator = new Regex(@"^(\w+)\s*(=[^,]*)?,?\s*(///<\s*(.*))?$");

  static void ReadHeader(string path) {
    string[] lines = File.ReadAllLines(path);
    var scopes = new Stack<Tuple<string, int>>();   // class name, brace depth inside it
    var pending = new List<string>();
    int depth = 0;
    string enumScope = null;
    int enumDepth = -1;
    for (int i = 0; i < lines.Length; i++) {
      string line = lines[i].Trim();
      if (line.StartsWith("///")) {
        pending.Add(line.Substring(3).StartsWith(" ") ? line.Substring(4) : line.Substring(3));
        continue;
      }
      if (line.Length == 0 || line.StartsWith("//") || line.StartsWith("#")) {
        pending.Clear();
        continue;
      }
      string scope = scopes.Count > 0 ? scopes.Peek().Item1 : "";
      string trailing = null;
      int trailingAt = line.IndexOf("///<");
      if (trailingAt >= 0) {
        trailing = line.Substring(trailingAt + 4).Trim();
        line = line.Substring(0, trailingAt).Trim();
      }
      if (pending.Count > 0 || trailing != null) {
        string text = pending.Count > 0 ? string.Join("\n", pending) : trailing;
        if (enumScope != null && depth == enumDepth) {
          Match e = enumerator.Match(line);
          if (e.Success)
            Add(enumScope + "." + e.Groups[1].Value, null, text);
        } else {
          // The whole declaration: up to its end, for parameters that span lines.
          string declaration = line;
          for (int j = i + 1; j < lines.Length && !Ends(declaration); j++)
            declaration += " " + lines[j].Trim();
          Document(scope, declaration, text);
        }
      }
      pending.Clear();

      Match type = typeDecl.Match(line);
      int opens = line.Count(c => c == '{'), closes = line.Count(c => c == '}');
      if (type.Success && (line.Contains("{") || (i + 1 < lines.Length && lines[i + 1].Trim().StartsWith("{")))) {
        if (type.Groups[1].Value.StartsWith("enum")) {
          enumScope = type.Groups[2].Value;
          enumDepth = depth + 1;
        } else {
          scopes.Push(Tuple.Create(type.Groups[2].Value, depth + 1));
        }
      }
      depth += opens - closes;
      while (scopes.Count > 0 && depth < scopes.Peek().Item2)
        scopes.Pop();
      if (enumScope != null && depth < enumDepth)
        enumScope = null;
    }
  }

  static bool Ends(string declaration) {
    int open = declaration.Count(c => c == '('), close = declaration.Count(c => c == ')');
    return open == close && (declaration.EndsWith(";") || declaration.EndsWith("{") || declaration.EndsWith("}") ||
                             declaration.Contains("{"));
  }

  static void Document(string scope, string declaration, string text) {
    Match type = typeDecl.Match(declaration);
    if (type.Success) {
      Add("." + type.Groups[2].Value, null, text);
      return;
    }
    if (declaration.StartsWith("typedef") || declaration.StartsWith("using") || declaration.StartsWith("friend") ||
        declaration.Contains("operator"))
      return;
    int paren = declaration.IndexOf('(');
    int assign = declaration.IndexOf('=');
    if (paren >= 0 && (assign < 0 || paren < assign)) {
      Match name = Regex.Match(declaration.Substring(0, paren), @"(~?\w+)\s*$");
      if (!name.Success || name.Groups[1].Value.StartsWith("~"))
        return;
      Add(scope + "." + name.Groups[1].Value, ParameterNames(declaration, paren), text);
      return;
    }
    Match member = Regex.Match(declaration, @"(\w+)\s*(\[[^\]]*\])?\s*(=[^;]*|\{[^}]*\})?;");
    if (member.Success)
      Add(scope + "." + member.Groups[1].Value, null, text);
  }

  // A C++ parameter list: the last identifier of each parameter before its default, and the
  // class its type names.
  static Parameter[] ParameterNames(string declaration, int open) {
    int level = 0, close = open;
    for (; close < declaration.Length; close++) {
      if (declaration[close] == '(') level++;
      else if (declaration[close] == ')' && --level == 0) break;
    }
    string list = declaration.Substring(open + 1, Math.Max(0, close - open - 1));
    var names = new List<Parameter>();
    foreach (string parameter in SplitTopLevel(list)) {
      string p = parameter.Split('=')[0].Trim();
      if (p.Length == 0 || p == "void")
        continue;
      Match m = Regex.Match(p, @"(\w+)\s*(\[[^\]]*\])?$");
      string type = m.Success ? p.Substring(0, m.Index) : p;
      names.Add(new Parameter { Name = m.Success ? m.Groups[1].Value : "", Class = ClassOf(type) });
    }
    return names.ToArray();
  }

  // The class a parameter type names: its last identifier when that is capitalised and not
  // inside template arguments (std::string, float, std::vector<Device *> name none).
  static string ClassOf(string type) {
    if (type.Contains("<"))
      return null;
    Match m = Regex.Match(type, @"(\w+)[\s*&]*$");
    return m.Success && char.IsUpper(m.Groups[1].Value[0]) ? m.Groups[1].Value : null;
  }

  static IEnumerable<string> SplitTopLevel(string list) {
    int level = 0, start = 0;
    for (int i = 0; i < list.Length; i++) {
      char c = list[i];
      if (c == '<' || c == '(' || c == '{') level++;
      else if (c == '>' || c == ')' || c == '}') level--;
      else if (c == ',' && level == 0) {
        yield return list.Substring(start, i - start);
        start = i + 1;
      }
    }
    yield return list.Substring(start);
  }

  static void Add(string key, Parameter[] parameters, string text) {
    List<Doc> list;
    if (!docs.TryGetValue(key, out list))
      docs[key] = list = new List<Doc>();
    list.Add(new Doc { Parameters = parameters, Text = text });
  }

  // ---- the C# side ----

  static readonly Regex csType = new Regex(@"^(?:public|internal)\s+(?:[a-z]+\s+)*(class|struct|enum|interface)\s+(\w+)");
  static readonly Regex csMember = new Regex(@"^  (?:public|protected)\s+(?:[a-z]+\s+)*(?:[\w.:<>\[\], ]+?\s+)?(\w+)\s*(\(([^)]*)\))?\s*(:|\{|;|$)");
  static readonly Regex csEnumerator = new Regex(@"^  (\w+)\s*(=[^,]*)?,?\s*$");

  static int Annotate(string path, string module) {
    string[] lines = File.ReadAllLines(path);
    var output = new List<string>(lines.Length + 64);
    string type = null;
    bool inEnum = false;
    int carried = 0;
    foreach (string line in lines) {
      string doc = null;
      Match t = csType.Match(line);
      if (t.Success) {
        type = t.Groups[2].Value;
        inEnum = t.Groups[1].Value == "enum";
        doc = Find("." + type, null);
      } else if (type != null && inEnum) {
        Match e = csEnumerator.Match(line);
        if (e.Success)
          doc = Find(type + "." + e.Groups[1].Value, null);
      } else if (type != null) {
        Match m = csMember.Match(line);
        if (m.Success && !line.Contains(" delegate ") && !line.Contains("SwigDirector")) {
          string name = m.Groups[1].Value;
          Parameter[] parameters = m.Groups[2].Success ? CsParameters(m.Groups[3].Value) : null;
          // The module class holds the functions of no class.
          doc = Find((type == module ? "" : type) + "." + name, parameters);
        }
      }
      if (doc != null && !(output.Count > 0 && output[output.Count - 1].TrimStart().StartsWith("///"))) {
        string indent = line.Substring(0, line.Length - line.TrimStart().Length);
        output.Add(indent + "/// <summary>");
        foreach (string text in Xml(doc).Split('\n'))
          output.Add((indent + "/// " + text).TrimEnd());
        output.Add(indent + "/// </summary>");
        carried++;
      }
      output.Add(line);
    }
    if (carried > 0)
      File.WriteAllLines(path, output);
    return carried;
  }

  static Parameter[] CsParameters(string list) {
    var parameters = new List<Parameter>();
    foreach (string parameter in SplitTopLevel(list)) {
      string p = parameter.Split('=')[0].Trim();
      if (p.Length == 0)
        continue;
      Match m = Regex.Match(p, @"(\w+)$");
      string type = Regex.Replace(p.Substring(0, m.Index).Trim(), @"^(ref|out)\s+", "");
      parameters.Add(new Parameter { Name = m.Groups[1].Value, Class = ClassOf(type.Split('.').Last()) });
    }
    return parameters.ToArray();
  }

  // A C# parameter stands for a C++ one of the same name whose type names the same class (when
  // both name one).
  static bool Same(Parameter cs, Parameter cpp) {
    return cs.Name == cpp.Name && (cs.Class == null || cpp.Class == null || cs.Class == cpp.Class);
  }

  // The comment for a C# member: a type or property by its name alone; a method or constructor
  // by the overload whose parameters it has, all or the first ones (SWIG makes an overload for
  // every default argument left out).
  static string Find(string key, Parameter[] parameters) {
    List<Doc> list;
    if (!docs.TryGetValue(key, out list))
      return null;
    if (parameters == null)
      return list.Count == 1 && list[0].Parameters == null ? list[0].Text : null;
    Func<Doc, bool> all = d => d.Parameters != null && d.Parameters.Length == parameters.Length &&
                               parameters.Zip(d.Parameters, Same).All(x => x);
    Func<Doc, bool> first = d => d.Parameters != null && d.Parameters.Length > parameters.Length &&
                                 parameters.Zip(d.Parameters, Same).All(x => x);
    foreach (Func<Doc, bool> match in new[] { all, first }) {
      var found = list.Where(match).ToList();
      if (found.Count == 1)
        return found[0].Text;
    }
    return null;
  }

  // XML text of a comment: markup characters escaped, `code` as <c>code</c>.
  static string Xml(string text) {
    string escaped = text.Replace("&", "&amp;").Replace("<", "&lt;").Replace(">", "&gt;");
    return Regex.Replace(escaped, "`([^`]+)`", "<c>$1</c>");
  }
}
