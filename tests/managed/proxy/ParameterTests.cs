// The parameter-value families and the colour functions as a .NET program uses them: overloads
// with their default arguments, string results, map-taking constructors, the global tables,
// vectors as arrays.
using System;
using System.Linq;

namespace Corvantis.Tests {

public static class ParameterTests {
  static CorvantisEnum Shutter() {
    var e = new CorvantisEnum();
    e.addVal("Open", 0);
    e.addVal("Closed", 128);
    return e;
  }

  [Test]
  public static void EnumerationConstructorsApplyTheirDefaults() {
    var plain = new CorvantisEnum();
    Check.Equal(EnumMode.CENTER, plain.getMode(), "mode");
    Check.Equal(255, plain.getRangeMax(), "range max");
    Check.Equal(InterpolationMode.SMOOTH_WITHIN_OPTION, plain.getInterpMode(), "interpolation");
    Check.Equal("", plain.getVal(), "an empty string result");
    Check.Equal(0, plain.getLowestStartValue());
    Check.Equal(-1, plain.getHighestStartValue());
    Check.Equal(EnumMode.LAST, new CorvantisEnum(EnumMode.LAST).getMode(), "one argument");
    Check.Equal(100, new CorvantisEnum(EnumMode.FIRST, 100).getRangeMax(), "two arguments");

    // The option maps come from an existing enumeration (maps have no managed class).
    var keys = Shutter().getValsToStart();
    var fromMap = new CorvantisEnum(keys);
    Check.Equal("Open", fromMap.getVal(), "lowest start is active");
    Check.Near(63.5, fromMap.getRangeVal(), 1e-4, "centre of Open");
    Check.Equal("Closed", new CorvantisEnum(keys, EnumMode.LAST, 255, "Closed").getDefault(), "default given");
    var byName = new CorvantisEnum(keys, "FIRST", "SNAP");
    Check.Equal(EnumMode.FIRST, byName.getMode(), "mode by name");
    Check.Equal(InterpolationMode.SNAP, byName.getInterpMode(), "interpolation by name");
    Check.Equal(0f, byName.getTweak(), "FIRST tweak");
    var e = Check.Throws<ArgumentNullException>(() => new CorvantisEnum((SWIGTYPE_p_std__mapT_std__string_int_t)null));
    Check.Equal("Attempt to dereference null std::map< std::string,int >", e.Message);
  }

  // Every constructor overload as the proxy offers it, with what it must give for the arguments
  // left out: (description, enumeration, mode, range max, interpolation, default, active).
  [Test]
  public static void EveryEnumerationConstructorOverloadGivesItsDefaults() {
    var keys = Shutter().getValsToStart();
    var source = Shutter();
    source.setVal("Closed");
    var cases = new[] {
      Tuple.Create("(mode, rangeMax, interp)", new CorvantisEnum(EnumMode.FIRST, 90, InterpolationMode.SMOOTH), EnumMode.FIRST, 90, InterpolationMode.SMOOTH, "", ""),
      Tuple.Create("(keys, mode, rangeMax, def, interp)", new CorvantisEnum(keys, EnumMode.LAST, 200, "Closed", InterpolationMode.SNAP), EnumMode.LAST, 200, InterpolationMode.SNAP, "Closed", "Open"),
      Tuple.Create("(keys, mode, rangeMax, def)", new CorvantisEnum(keys, EnumMode.LAST, 200, "Closed"), EnumMode.LAST, 200, InterpolationMode.SMOOTH_WITHIN_OPTION, "Closed", "Open"),
      Tuple.Create("(keys, mode, rangeMax)", new CorvantisEnum(keys, EnumMode.FIRST, 200), EnumMode.FIRST, 200, InterpolationMode.SMOOTH_WITHIN_OPTION, "Open", "Open"),
      Tuple.Create("(keys, mode)", new CorvantisEnum(keys, EnumMode.LAST), EnumMode.LAST, 255, InterpolationMode.SMOOTH_WITHIN_OPTION, "Open", "Open"),
      Tuple.Create("(keys, mode text, interp text, rangeMax, def)", new CorvantisEnum(keys, "LAST", "SMOOTH", 180, "Closed"), EnumMode.LAST, 180, InterpolationMode.SMOOTH, "Closed", "Open"),
      Tuple.Create("(keys, mode text, interp text, rangeMax)", new CorvantisEnum(keys, "LAST", "SMOOTH", 180), EnumMode.LAST, 180, InterpolationMode.SMOOTH, "Open", "Open"),
      Tuple.Create("(keys, mode text, interp text)", new CorvantisEnum(keys, "CENTER", "SNAP"), EnumMode.CENTER, 255, InterpolationMode.SNAP, "Open", "Open"),
      Tuple.Create("copy", new CorvantisEnum(source), EnumMode.CENTER, 255, InterpolationMode.SMOOTH_WITHIN_OPTION, "", "Closed"),
      Tuple.Create("from a value that is an enumeration", new CorvantisEnum((CorvantisType)source), EnumMode.CENTER, 255, InterpolationMode.SMOOTH_WITHIN_OPTION, "", "Closed"),
      Tuple.Create("from a value that is not", new CorvantisEnum((CorvantisType)new CorvantisFloat(0.5f, 0, 1, 0)), EnumMode.CENTER, 255, InterpolationMode.SMOOTH_WITHIN_OPTION, "", ""),
    };
    foreach (var c in cases) {
      Check.Equal(c.Item3, c.Item2.getMode(), c.Item1 + ": mode");
      Check.Equal(c.Item4, c.Item2.getRangeMax(), c.Item1 + ": range max");
      Check.Equal(c.Item5, c.Item2.getInterpMode(), c.Item1 + ": interpolation");
      Check.Equal(c.Item6, c.Item2.getDefault(), c.Item1 + ": default");
      Check.Equal(c.Item7, c.Item2.getVal(), c.Item1 + ": active");
    }
    var e = Shutter();
    Check.True(e.setVal("Closed", 0.25f, EnumMode.LAST, InterpolationMode.SNAP), "by name, tweak and modes");
    Check.Equal(0.25f, e.getTweak(), "tweak");
    Check.Equal(EnumMode.LAST, e.getMode(), "mode stored");
    Check.Equal(InterpolationMode.SNAP, e.getInterpMode(), "interpolation stored");
  }

  [Test]
  public static void EveryOrientationConstructorOverloadGivesItsDefaults() {
    var source = new CorvantisOrientation(1, OrientationUnit.RADIAN, 0.5f, 3, -3);
    // (description, orientation, value, unit, default, max, min)
    var cases = new[] {
      Tuple.Create("(val, unit, def, max, min)", new CorvantisOrientation(10, OrientationUnit.DEGREE, 5, 90, -90), 10f, OrientationUnit.DEGREE, 5f, 90f, -90f),
      Tuple.Create("(val, unit, def, max)", new CorvantisOrientation(10, OrientationUnit.DEGREE, 5, 90), 10f, OrientationUnit.DEGREE, 5f, 90f, 0f),
      Tuple.Create("(val, unit, def)", new CorvantisOrientation(1, OrientationUnit.RADIAN, 2), 1f, OrientationUnit.RADIAN, 2f, 360f, 0f),
      Tuple.Create("(val, unit)", new CorvantisOrientation(1, OrientationUnit.RADIAN), 1f, OrientationUnit.RADIAN, 0f, 360f, 0f),
      Tuple.Create("(val)", new CorvantisOrientation(45), 45f, OrientationUnit.DEGREE, 0f, 360f, 0f),
      Tuple.Create("()", new CorvantisOrientation(), 0f, OrientationUnit.DEGREE, 0f, 360f, 0f),
      Tuple.Create("copy", new CorvantisOrientation(source), 1f, OrientationUnit.RADIAN, 0.5f, 3f, -3f),
      Tuple.Create("from a value that is an orientation", new CorvantisOrientation((CorvantisType)source), 1f, OrientationUnit.RADIAN, 0.5f, 3f, -3f),
      Tuple.Create("from a value that is not", new CorvantisOrientation((CorvantisType)Shutter()), 0f, OrientationUnit.DEGREE, 0f, 360f, 0f),
    };
    foreach (var c in cases) {
      Check.Equal(c.Item3, c.Item2.getVal(), c.Item1 + ": value");
      Check.Equal(c.Item4, c.Item2.getUnit(), c.Item1 + ": unit");
      Check.Equal(c.Item5, c.Item2.getDefault(), c.Item1 + ": default");
      Check.Equal(c.Item6, c.Item2.getMax(), c.Item1 + ": max");
      Check.Equal(c.Item7, c.Item2.getMin(), c.Item1 + ": min");
    }
  }

  [Test]
  public static void OrientationMembersTakeDegreesUnlessToldOtherwise() {
    var o = new CorvantisOrientation(0, OrientationUnit.RADIAN, 0, 6, -6);
    o.setDefault(90);
    Check.Near(1.5707964, o.getDefault(), 1e-6, "setDefault in degrees");
    o.setDefault(1, OrientationUnit.RADIAN);
    Check.Equal(1f, o.getDefault(), "setDefault in radians");
    o.setMin(-90);
    Check.Near(-1.5707964, o.getMin(), 1e-6, "setMin in degrees");
    o.setMin(-1, OrientationUnit.RADIAN);
    Check.Equal(-1f, o.getMin(), "setMin in radians");
    o.setMax(1, OrientationUnit.RADIAN);
    Check.Equal(1f, o.getMax(), "setMax in radians");
    Check.Near(57.29578, o.defaultAsUnit(OrientationUnit.DEGREE), 1e-3, "defaultAsUnit");
    Check.Near(57.29578, o.maxAsUnit(OrientationUnit.DEGREE), 1e-3, "maxAsUnit");
    Check.Near(-57.29578, o.minAsUnit(OrientationUnit.DEGREE), 1e-3, "minAsUnit");

    o.setVals(0.5f, 0, -1, 1);
    Check.Near(0.75, o.asPercent(), 1e-6, "asPercent");
    o.setValAsPercent(0.25f);
    Check.Near(-0.5, o.getVal(), 1e-6, "setValAsPercent");
    Check.False(o.isDefault(), "not at the default");
    o.reset();
    Check.True(o.isDefault(), "reset");
    Check.True(o.toJSON("pan") != null, "toJSON gives a node");
  }

  [Test]
  public static void EnumerationValuesSelectOptions() {
    var e = Shutter();
    Check.True(e.setVal("Closed"), "by name");
    Check.Near(191.5, e.getRangeVal(), 1e-4, "centre of Closed");
    Check.True(e.setVal("Open", 1.5f), "by name and tweak");
    Check.Equal(1f, e.getTweak(), "tweak clamped");
    Check.False(e.setVal("Strobe"), "not an option");
    Check.True(e.setVal(200f), "by value");
    Check.Equal("Closed", e.getVal());
    Check.Sequence(new[] { "Open", "Closed" }, e.getVals().ToList(), "options in start order");
    Check.Equal("Closed (0.566929)", e.asString());
    CorvantisType halfway = Shutter().lerp(e, 0.5f);
    Check.Equal("enum", halfway.getTypeName(), "lerp gives a new value");
  }

  [Test]
  public static void OrientationsConvertUnits() {
    var pan = new CorvantisOrientation(90);
    Check.Equal(OrientationUnit.DEGREE, pan.getUnit(), "default unit");
    pan.setUnit(OrientationUnit.RADIAN);
    Check.Near(1.5707964, pan.getVal(), 1e-6, "value in radians");
    Check.Near(90, pan.valAsUnit(OrientationUnit.DEGREE), 1e-4, "read back in degrees");
    pan.setVal(45);   // degrees by default
    Check.Near(0.7853982, pan.getVal(), 1e-6, "setVal takes degrees");
    Check.Equal("0.79 rad", pan.asString());
    var tilt = new CorvantisOrientation();
    tilt.setVal(3.1415927f, OrientationUnit.RADIAN);
    Check.Near(180, tilt.getVal(), 1e-3, "radians into a degree value");
    tilt.setMax(90);
    Check.Equal(90f, tilt.getMax(), "setMax takes degrees");
  }

  [Test]
  public static void GlobalTablesComeLiveOrAsCopies() {
    // (The raw suite checks the addresses; here: a live table set to itself changes nothing.)
    var live = CorvantisSharp.oriToString;
    CorvantisSharp.oriToString = live;
    Check.Equal("0.00 deg", new CorvantisOrientation().asString());
    var copy = CorvantisSharp.stringToOri;
    CorvantisSharp.stringToOri = copy;
    var e = Check.Throws<ArgumentNullException>(() => CorvantisSharp.stringToOri = null);
    Check.Equal("Attempt to dereference null unordered_map< std::string,int >", e.Message);
  }

  [Test]
  public static void ColourVectorsAreArrays() {
    double[] white = CorvantisSharp.convRGBtoXYZ(1, 1, 1);
    Check.Near(0.95047, white[0], 1e-5, "X");
    Check.Near(1.0000001, white[1], 1e-6, "Y");
    double[] xyY = CorvantisSharp.convXYZtoxyY(new double[] { 0, 0, 0 });
    Check.Sequence(new double[] { 0, 0, 0 }, xyY, "black");
    var e = Check.Throws<ArgumentNullException>(() => CorvantisSharp.convXYZtoxyY(null));
    Check.Equal("Attempt to dereference null Eigen::Vector3d", e.Message);
    Check.Throws<ArgumentException>(() => CorvantisSharp.convXYZtoxyY(new double[] { 1, 2 }));

    var rgb = new CorvantisColor(ColorMode.BASIC_RGB);
    rgb.setRGB(1, 0.5, 0, 0.5);
    Check.Sequence(new double[] { 1, 0.5, 0 }, rgb.getRGB(), "raw RGB in BASIC_RGB mode");
    Check.Equal(3, rgb.getXYZ().Length, "XYZ");
    Check.True(rgb.getLab(ReferenceWhite.D65)[0] > 0, "lightness");
    Check.Near(100, CorvantisSharp.getScaledColor("N/C")[1], 1e-9, "gel colour at Y = 100");
    Check.Near(0.6084, CorvantisSharp.getTotalTrans("R02+R02"), 1e-12, "gel transmission");

    float[] identity = CorvantisSharp.getRotationMatrix(new float[] { 0, 1, 0 }, new float[] { 0, 1, 0 });
    Check.Sequence(new float[] { 1, 0, 0, 0, 1, 0, 0, 0, 1 }, identity, "column by column");
  }

  [Test]
  public static void TypeUtilitiesWorkOnAnyValue() {
    var a = new CorvantisFloat(1, 0, 1, 0);
    var b = new CorvantisFloat(0, 0, 1, 0);
    CorvantisType mixed = CorvantisSharp.lerp(a, b, 0.25f);
    Check.Near(0.75, CorvantisSharp.typeToFloatRef(mixed).getVal(), 1e-6, "lerp");
    Check.Equal(-2, CorvantisSharp.cmp(a, new CorvantisColor()), "different types");
    Check.True(CorvantisSharp.lessThan(null, a), "null sorts first");
    CorvantisType copy = CorvantisSharp.copy(a);
    CorvantisSharp.scaleParam(copy, 0.5f);
    Check.Near(0.5, CorvantisSharp.typeToFloatRef(copy).getVal(), 1e-6, "scaled copy");
    Check.Equal(1f, a.getVal(), "the original is untouched");
    Check.True(CorvantisSharp.typeToColorRef(a) == null, "a float is not a colour");
    CorvantisType reloaded = CorvantisSharp.loadFromJSON(a.toJSON("level"));
    Check.True(CorvantisSharp.equals(a, reloaded), "JSON round trip");
  }
}

}
