// The byte and string vector exports: their index errors reach the caller through the
// out-of-range callback (code 2: no message, the word as parameter name) and the argument-error
// callback (code 0: "invalid range", parameter name ""), and a failed operation leaves the vector
// as it was.
using System;
using System.Collections.Generic;
using System.Linq;

namespace Corvantis.Tests {

public static class VectorTests {
  static IntPtr Bytes(params int[] values) {
    IntPtr v = Native.CSharp_new_UCharVector__SWIG_0();
    foreach (int b in values)
      Native.CSharp_UCharVector_Add(v, b);
    return v;
  }

  static int[] Content(IntPtr v) {
    var result = new List<int>();
    for (int i = 0; i < Native.CSharp_UCharVector_size(v); i++)
      result.Add(Native.CSharp_UCharVector_getitem(v, i));
    return result.ToArray();
  }

  static void ExpectOutOfRange(string word) {
    Check.Equal(1, Frame.Arguments.Count, "reports");
    Check.Equal(2, Frame.Arguments[0].Code, "code");
    Check.Equal<string>(null, Frame.Arguments[0].Message, "message");
    Check.Equal(word, Frame.Arguments[0].Param, "parameter name");
  }

  static void ExpectInvalidRange() {
    Check.Equal(1, Frame.Arguments.Count, "reports");
    Check.Equal(0, Frame.Arguments[0].Code, "code");
    Check.Equal("invalid range", Frame.Arguments[0].Message, "message");
    Check.Equal("", Frame.Arguments[0].Param, "parameter name");
  }

  [Test]
  public static void ByteVectorErrorsAreReportedAndLeaveTheVectorAlone() {
    var cases = new List<Tuple<string, Func<IntPtr, object>, string, int[]>> {
      // description, call on [1, 2, 3], expected report ("" none, "range" invalid range, else the word), content after
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("getitem(-1)", v => Native.CSharp_UCharVector_getitem(v, -1), "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("getitemcopy(3)", v => Native.CSharp_UCharVector_getitemcopy(v, 3), "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("setitem(3)", v => { Native.CSharp_UCharVector_setitem(v, 3, 9); return null; }, "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("Insert(size) appends", v => { Native.CSharp_UCharVector_Insert(v, 3, 4); return null; }, "", new[] {1, 2, 3, 4}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("Insert(size + 1)", v => { Native.CSharp_UCharVector_Insert(v, 4, 4); return null; }, "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("RemoveAt(3)", v => { Native.CSharp_UCharVector_RemoveAt(v, 3); return null; }, "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("RemoveRange(0, -1)", v => { Native.CSharp_UCharVector_RemoveRange(v, 0, -1); return null; }, "count", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("RemoveRange(-1, 1)", v => { Native.CSharp_UCharVector_RemoveRange(v, -1, 1); return null; }, "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("RemoveRange(2, 2)", v => { Native.CSharp_UCharVector_RemoveRange(v, 2, 2); return null; }, "range", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("RemoveRange(1, 2)", v => { Native.CSharp_UCharVector_RemoveRange(v, 1, 2); return null; }, "", new[] {1}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("Reverse(1, 2)", v => { Native.CSharp_UCharVector_Reverse__SWIG_1(v, 1, 2); return null; }, "", new[] {1, 3, 2}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("Reverse(4, 0)", v => { Native.CSharp_UCharVector_Reverse__SWIG_1(v, 4, 0); return null; }, "range", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("Reverse()", v => { Native.CSharp_UCharVector_Reverse__SWIG_0(v); return null; }, "", new[] {3, 2, 1}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("SetRange(1, [7, 8])", v => { Native.CSharp_UCharVector_SetRange(v, 1, Bytes(7, 8)); return null; }, "", new[] {1, 7, 8}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("SetRange(1, [7, 8, 9])", v => { Native.CSharp_UCharVector_SetRange(v, 1, Bytes(7, 8, 9)); return null; }, "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("InsertRange(4, [7])", v => { Native.CSharp_UCharVector_InsertRange(v, 4, Bytes(7)); return null; }, "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("InsertRange(0, [7, 8])", v => { Native.CSharp_UCharVector_InsertRange(v, 0, Bytes(7, 8)); return null; }, "", new[] {7, 8, 1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("AddRange([4])", v => { Native.CSharp_UCharVector_AddRange(v, Bytes(4)); return null; }, "", new[] {1, 2, 3, 4}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("Add(300) keeps the low byte", v => { Native.CSharp_UCharVector_Add(v, 300); return null; }, "", new[] {1, 2, 3, 44}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("setitem(-1)", v => { Native.CSharp_UCharVector_setitem(v, -1, 9); return null; }, "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("Insert(-1)", v => { Native.CSharp_UCharVector_Insert(v, -1, 4); return null; }, "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("InsertRange(-1, [7])", v => { Native.CSharp_UCharVector_InsertRange(v, -1, Bytes(7)); return null; }, "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("RemoveAt(-1)", v => { Native.CSharp_UCharVector_RemoveAt(v, -1); return null; }, "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("SetRange(-1, [7])", v => { Native.CSharp_UCharVector_SetRange(v, -1, Bytes(7)); return null; }, "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("Reverse(-1, 1)", v => { Native.CSharp_UCharVector_Reverse__SWIG_1(v, -1, 1); return null; }, "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("Reverse(0, -1)", v => { Native.CSharp_UCharVector_Reverse__SWIG_1(v, 0, -1); return null; }, "count", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("GetRange(-1, 1)", v => Native.CSharp_UCharVector_GetRange(v, -1, 1), "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("GetRange(-1, -1): the index first", v => Native.CSharp_UCharVector_GetRange(v, -1, -1), "index", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("GetRange(0, -1)", v => Native.CSharp_UCharVector_GetRange(v, 0, -1), "count", new[] {1, 2, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("Remove(2)", v => Native.CSharp_UCharVector_Remove(v, 2), "", new[] {1, 3}),
      Tuple.Create<string, Func<IntPtr, object>, string, int[]>("Clear()", v => { Native.CSharp_UCharVector_Clear(v); return null; }, "", new int[0]),
    };
    foreach (var c in cases) {
      IntPtr v = Bytes(1, 2, 3);
      Frame.Reset();
      c.Item2(v);
      try {
        if (c.Item3 == "")
          Check.Equal(0, Frame.Arguments.Count, "reports");
        else if (c.Item3 == "range")
          ExpectInvalidRange();
        else
          ExpectOutOfRange(c.Item3);
        Check.Sequence(c.Item4, Content(v), "content");
      } catch (CheckFailed e) {
        throw new CheckFailed(c.Item1 + ": " + e.Message);
      }
      Native.CSharp_delete_UCharVector(v);
    }
  }

  [Test]
  public static void RangesAndRepeatsComeAsNewVectorsOrNull() {
    IntPtr v = Bytes(1, 2, 3);
    Frame.Reset();
    IntPtr empty = Native.CSharp_UCharVector_GetRange(v, 3, 0);
    Check.True(empty != IntPtr.Zero, "GetRange(size, 0) gives a vector");
    Check.Equal(0u, Native.CSharp_UCharVector_size(empty), "empty");
    Check.Equal(IntPtr.Zero, Native.CSharp_UCharVector_GetRange(v, 4, 0), "GetRange(size + 1, 0)");
    ExpectInvalidRange();
    Frame.Reset();
    Check.Sequence(new[] {2, 3}, Content(Native.CSharp_UCharVector_GetRange(v, 1, 2)), "GetRange(1, 2)");
    Check.Sequence(new[] {5, 5, 5}, Content(Native.CSharp_UCharVector_Repeat(5, 3)), "Repeat");
    Check.Equal(IntPtr.Zero, Native.CSharp_UCharVector_Repeat(5, -1), "Repeat(-1)");
    ExpectOutOfRange("count");
    Frame.Reset();
    Check.Equal(IntPtr.Zero, Native.CSharp_new_UCharVector__SWIG_2(-1), "capacity -1");
    ExpectOutOfRange("capacity");
    IntPtr reserved = Native.CSharp_new_UCharVector__SWIG_2(10);
    Check.True(Native.CSharp_UCharVector_capacity(reserved) >= 10, "capacity reserved");
    Native.CSharp_UCharVector_reserve(reserved, 2);
    Check.True(Native.CSharp_UCharVector_capacity(reserved) >= 10, "reserve never shrinks");
    IntPtr copy = Native.CSharp_new_UCharVector__SWIG_1(v);
    Native.CSharp_UCharVector_setitem(copy, 0, 9);
    Check.Sequence(new[] {1, 2, 3}, Content(v), "a copy is independent");
  }

  [Test]
  public static void NullVectorsAndNullStringsAreReportedBeforeAnyChange() {
    IntPtr bytes = Bytes(1, 2, 3);
    Frame.ExpectEachReportsNull("std::vector< unsigned char > const & type is null",
      () => Native.CSharp_UCharVector_AddRange(bytes, IntPtr.Zero),
      () => Native.CSharp_UCharVector_InsertRange(bytes, 0, IntPtr.Zero),
      () => Native.CSharp_UCharVector_SetRange(bytes, 0, IntPtr.Zero));
    Check.Sequence(new[] {1, 2, 3}, Content(bytes), "unchanged");

    IntPtr strings = Native.CSharp_new_StringVector__SWIG_0();
    Native.CSharp_StringVector_Add(strings, "a");
    Frame.ExpectEachReportsNull("null string",
      () => Native.CSharp_StringVector_Add(strings, null),
      () => Native.CSharp_StringVector_Insert(strings, 9, null),  // null comes before the index check
      () => Check.Equal(IntPtr.Zero, Native.CSharp_StringVector_Repeat(null, 2), "Repeat(null)"));
    Check.Equal(1u, Native.CSharp_StringVector_size(strings), "unchanged");

    Frame.Reset();
    Check.Equal(IntPtr.Zero, Native.CSharp_new_StringVector__SWIG_2(-1), "capacity -1");
    ExpectOutOfRange("capacity");
    Frame.Reset();
    Check.Equal(IntPtr.Zero, Native.CSharp_StringVector_Repeat("x", -1), "Repeat(-1)");
    ExpectOutOfRange("count");
    Frame.Reset();
    Native.CSharp_StringVector_Insert(strings, -1, "b");
    ExpectOutOfRange("index");
    Check.Equal(1u, Native.CSharp_StringVector_size(strings), "unchanged");
    Native.CSharp_delete_StringVector(strings);
    Native.CSharp_delete_UCharVector(bytes);
  }

  [Test]
  public static void SearchingFindsFirstAndLast() {
    IntPtr v = Bytes(4, 7, 4);
    Check.Equal(0, Native.CSharp_UCharVector_IndexOf(v, 4), "IndexOf");
    Check.Equal(2, Native.CSharp_UCharVector_LastIndexOf(v, 4), "LastIndexOf");
    Check.Equal(-1, Native.CSharp_UCharVector_IndexOf(v, 5), "absent");
    Check.Equal(1u, Native.CSharp_UCharVector_Contains(v, 7), "Contains");
    Check.Equal(-1, Native.CSharp_UCharVector_LastIndexOf(Bytes(), 4), "LastIndexOf on an empty vector");
  }

  [Test]
  public static void StringVectorsReportNullElementsFirst() {
    IntPtr v = Native.CSharp_new_StringVector__SWIG_0();
    Native.CSharp_StringVector_Add(v, "a");
    Native.CSharp_StringVector_Add(v, "b");
    Native.CSharp_StringVector_Add(v, "a");
    Frame.Reset();
    Check.Equal("b", Frame.Text(() => Native.CSharp_StringVector_getitem(v, 1)), "getitem");
    Check.Equal(2, Native.CSharp_StringVector_LastIndexOf(v, "a"), "LastIndexOf");

    Frame.Reset();
    Native.CSharp_StringVector_setitem(v, 7, null);
    Frame.ExpectNullArgument("null string");
    foreach (Func<uint> call in new Func<uint>[] {
      () => Native.CSharp_StringVector_Contains(v, null),
      () => (uint)Native.CSharp_StringVector_IndexOf(v, null),
      () => (uint)Native.CSharp_StringVector_LastIndexOf(v, null),
      () => Native.CSharp_StringVector_Remove(v, null) }) {
      Frame.Reset();
      Check.Equal(0u, call(), "result of a search for null");
      Frame.ExpectNullArgument("null string");
    }

    Frame.Reset();
    Check.Equal(IntPtr.Zero, Native.CSharp_StringVector_getitem(v, 3), "getitem(size)");
    Check.Equal(0, Frame.Strings.Count, "no string handed over");
    ExpectOutOfRange("index");

    Frame.ExpectEachReportsNull("std::vector< std::string > const & type is null",
      () => Native.CSharp_StringVector_AddRange(v, IntPtr.Zero),
      () => Native.CSharp_StringVector_InsertRange(v, 0, IntPtr.Zero),
      () => Native.CSharp_StringVector_SetRange(v, 0, IntPtr.Zero));
    Check.Equal(3u, Native.CSharp_StringVector_size(v), "unchanged");
    IntPtr r = Native.CSharp_StringVector_Repeat("x", 2);
    Check.Equal(2u, Native.CSharp_StringVector_size(r), "Repeat");
  }
}

}
