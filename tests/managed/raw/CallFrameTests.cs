// The export call frame as a managed caller meets it: handles, strings, null arguments and
// native exceptions, checked against the callbacks the caller registered.
using System;
using System.Collections.Generic;

namespace Corvantis.Tests {

public static class CallFrameTests {
  [Test]
  public static void StringResultsMakeOneCallbackCallAndReturnItsReference() {
    Frame.Reset();
    IntPtr f = Native.CSharp_new_CorvantisFloat__SWIG_0(0.5f, 0, 1, 0);
    Check.Equal("0.50", Frame.Text(() => Native.CSharp_CorvantisFloat_asString(f)));
    Check.Equal("float", Frame.Text(() => Native.CSharp_CorvantisType_getTypeName(f)));
    Native.CSharp_delete_CorvantisFloat(f);
  }

  [Test]
  public static void AnEmptyStringResultStillCallsBack() {
    Frame.Reset();
    IntPtr e = Native.CSharp_new_CorvantisEnum__SWIG_3();
    Check.Equal("", Frame.Text(() => Native.CSharp_CorvantisEnum_getVal(e)));
    Native.CSharp_delete_CorvantisEnum(e);
  }

  [Test]
  public static void ANullStringIsReportedOnceAndTheCoreIsNotCalled() {
    Frame.Reset();
    Check.Equal(IntPtr.Zero, Native.CSharp_new_Device__SWIG_0(null, 1, "dimmer"), "device handle");
    Frame.ExpectNullArgument("null string");

    Frame.Reset();
    Check.Equal(IntPtr.Zero, Native.CSharp_new_Device__SWIG_0(null, 1, null), "device handle");
    Frame.ExpectNullArgument("null string");
    Check.Equal(0, Frame.Strings.Count, "strings");
  }

  [Test]
  public static void AnEmptyStringIsNotNull() {
    Frame.Reset();
    IntPtr d = Native.CSharp_new_Device__SWIG_0("", 0, "");
    Check.True(d != IntPtr.Zero, "device built");
    Check.Equal(0, Frame.Arguments.Count, "reports");
    Check.Equal("", Frame.Text(() => Native.CSharp_Device_getId(d)));
    Native.CSharp_delete_Device(d);
  }

  [Test]
  public static void DeletingANullHandleDoesNothing() {
    Frame.Reset();
    Native.CSharp_delete_Device(IntPtr.Zero);
    Native.CSharp_delete_CorvantisFloat(IntPtr.Zero);
    Native.CSharp_delete_CorvantisType(IntPtr.Zero);
    Native.CSharp_delete_Rig(IntPtr.Zero);
    Native.CSharp_delete_DeviceSet(IntPtr.Zero);
    Native.CSharp_delete_DMXPatch(IntPtr.Zero);
    Native.CSharp_delete_Snapshot(IntPtr.Zero);
    Native.CSharp_delete_UCharVector(IntPtr.Zero);
    Native.CSharp_delete_StringVector(IntPtr.Zero);
    Check.Equal(0, Frame.Arguments.Count + Frame.Exceptions.Count, "reports");
  }

  [Test]
  public static void AnUpcastHandleSharesOwnership() {
    Frame.Reset();
    Check.Equal(IntPtr.Zero, Native.CSharp_CorvantisFloat_SWIGSmartPtrUpcast(IntPtr.Zero), "upcast of null");
    IntPtr f = Native.CSharp_new_CorvantisFloat__SWIG_0(0.25f, 0, 1, 0);
    IntPtr t = Native.CSharp_CorvantisFloat_SWIGSmartPtrUpcast(f);
    Check.True(t != IntPtr.Zero && t != f, "a new handle");
    Native.CSharp_delete_CorvantisFloat(f);
    Check.Equal("0.25", Frame.Text(() => Native.CSharp_CorvantisType_asString(t)), "object alive through the upcast");
    Native.CSharp_delete_CorvantisType(t);
  }

  [Test]
  public static void AParameterOwnedByADeviceComesAsANonOwningHandle() {
    Frame.Reset();
    IntPtr d = Native.CSharp_new_Device__SWIG_0("d1", 1, "dimmer");
    Native.CSharp_Device_addFloatParam__SWIG_2(d, "intensity", 0.75f, 0);
    IntPtr p = Native.CSharp_Device_getParam__SWIG_2(d, "intensity");
    Check.True(p != IntPtr.Zero, "handle");
    Native.CSharp_delete_CorvantisType(p);
    Check.Equal(1u, Native.CSharp_Device_paramExists(d, "intensity"), "still in the device");
    IntPtr f = Native.CSharp_Device_getFloat(d, "intensity");
    Check.Equal(0.75f, Native.CSharp_CorvantisFloat_getVal(f), "value");
    Native.CSharp_delete_CorvantisFloat(f);
    Check.Equal(IntPtr.Zero, Native.CSharp_Device_getParam__SWIG_2(d, "missing"), "missing parameter");
    Native.CSharp_delete_Device(d);
  }

  [Test]
  public static void ALiveTableIsHandedOutItselfAndACopyTableAsANewCopy() {
    Frame.Reset();
    Check.Equal(Native.CSharp_oriToString_get(), Native.CSharp_oriToString_get(), "live table address");
    Check.Equal(Native.CSharp_convTypeToString_get(), Native.CSharp_convTypeToString_get(), "live table address");
    Check.True(Native.CSharp_stringToOri_get() != Native.CSharp_stringToOri_get(), "copies");
    Check.True(Native.CSharp_stringToConvType_get() != Native.CSharp_stringToConvType_get(), "copies");
    // Setting a live table to itself leaves it as it is; setting a copy table from a copy too.
    Native.CSharp_oriToString_set(Native.CSharp_oriToString_get());
    Native.CSharp_stringToOri_set(Native.CSharp_stringToOri_get());
    Check.Equal(0, Frame.Arguments.Count, "reports");
    IntPtr d = Native.CSharp_new_Device__SWIG_0("pan", 1, "mover");
    Check.True(Frame.Text(() => Native.CSharp_Device_toString(d)).Contains("\"channel\" : 1"), "device still writes");
    Native.CSharp_delete_Device(d);
  }

  [Test]
  public static void ANativeExceptionReachesTheGeneralCallbackNotTheCaller() {
    Frame.Reset();
    IntPtr t = Native.CSharp_new_CorvantisType();
    Check.Equal(IntPtr.Zero, Native.CSharp_CorvantisType_getTypeName(t), "zero result");
    Check.Equal(1, Frame.Exceptions.Count, "general reports");
    Check.Equal(0, Frame.Exceptions[0].Key, "application exception code");
    Check.Equal("Attempt to invoke pure virtual method Corvantis::CorvantisType::getTypeName", Frame.Exceptions[0].Value);
    Check.Equal(0, Frame.Strings.Count, "no string handed over");
    Native.CSharp_delete_CorvantisType(t);
  }

  [Test]
  public static void ToStringOfANullDeviceSaysSo() {
    Frame.Reset();
    Check.Equal("Device does not exist", Frame.Text(() => Native.CSharp_Device_toString(IntPtr.Zero)));
  }

  // Every kind of null argument, with the message the caller receives.
  [Test]
  public static void NullArgumentsAreReportedWithTheirMessages() {
    IntPtr rig = Native.CSharp_new_Rig__SWIG_0();
    IntPtr device = Native.CSharp_new_Device__SWIG_0("d", 1, "dimmer");
    IntPtr set = Native.CSharp_new_DeviceSet__SWIG_1(rig);
    IntPtr color = Native.CSharp_new_CorvantisColor__SWIG_1();
    IntPtr patch = Native.CSharp_new_DMXPatch__SWIG_0();
    IntPtr devicePatch = Native.CSharp_new_DMXDevicePatch("map", 0, 0);
    IntPtr bytes = Native.CSharp_new_UCharVector__SWIG_0();
    var cases = new List<KeyValuePair<string, Action>> {
      Case("null string", () => Native.CSharp_Device_paramExists(device, null)),
      Case("std::vector< unsigned char > const & type is null", () => Native.CSharp_new_UCharVector__SWIG_1(IntPtr.Zero)),
      Case("std::vector< std::string > const & type is null", () => Native.CSharp_new_StringVector__SWIG_1(IntPtr.Zero)),
      Case("Corvantis::DeviceSet const & type is null", () => Native.CSharp_new_DeviceSet__SWIG_4(IntPtr.Zero)),
      Case("Corvantis::DeviceSet & type is null", () => Native.CSharp_DeviceSet_hasSameDevices(set, IntPtr.Zero)),
      Case("Corvantis::DynamicDeviceSet const & type is null", () => Native.CSharp_new_DynamicDeviceSet__SWIG_3(IntPtr.Zero)),
      Case("Corvantis::DynamicDeviceSet & type is null", () => Native.CSharp_DynamicDeviceSet_hasSameIds(IntPtr.Zero, IntPtr.Zero)),
      Case("Corvantis::Device const & type is null", () => Native.CSharp_new_Device__SWIG_2(IntPtr.Zero)),
      Case("Corvantis::ShowControl::Snapshot & type is null", () => Native.CSharp_new_Snapshot__SWIG_2(IntPtr.Zero)),
      Case("Corvantis::ShowControl::PlaybackSnapshot & type is null", () => Native.CSharp_new_PlaybackSnapshot__SWIG_1(IntPtr.Zero)),
      Case("std::map< std::string,Corvantis::patchData > & type is null", () => Native.CSharp_DMXDevicePatch_updateDMX(devicePatch, IntPtr.Zero, device, IntPtr.Zero)),
      Case("float & type is null", () => Native.CSharp_Device_getParam__SWIG_1(device, "x", IntPtr.Zero)),
      Case("std::string & type is null", () => Native.CSharp_Device_getMetadata__SWIG_0(device, "x", IntPtr.Zero)),
      Case("Corvantis::CorvantisColor & reference is null", () => Native.CSharp_CorvantisColor_cmpHue__SWIG_1(color, IntPtr.Zero)),
      Case("Attempt to dereference null std::map< std::string,int >", () => Native.CSharp_new_CorvantisEnum__SWIG_8(IntPtr.Zero)),
      Case("Attempt to dereference null unordered_map< std::string,int >", () => Native.CSharp_stringToOri_set(IntPtr.Zero)),
      Case("Attempt to dereference null unordered_map< std::string,Corvantis::ColorMode >", () => Native.CSharp_StringToColorMode_set(IntPtr.Zero)),
      Case("Attempt to dereference null std::map< std::string,Eigen::Vector3d >", () => Native.CSharp_new_CorvantisColor__SWIG_3(IntPtr.Zero)),
      Case("Attempt to dereference null unordered_map< std::string,double >", () => Native.CSharp_gelsTrans_set(IntPtr.Zero)),
      Case("Attempt to dereference null unordered_map< int,Eigen::Matrix3d >", () => Native.CSharp_RGBToXYZ_set(IntPtr.Zero)),
      Case("Attempt to dereference null unordered_map< int,Corvantis::ReferenceWhite >", () => Native.CSharp_ColorSpaceRefWhite_set(IntPtr.Zero)),
      Case("Attempt to dereference null unordered_map< int,Eigen::Vector3d >", () => Native.CSharp_refWhites_set(IntPtr.Zero)),
      Case("Attempt to dereference null std::map< std::string,patchData >", () => Native.CSharp_DMXPatch_addDeviceMap(patch, "m", IntPtr.Zero)),
      Case("Attempt to dereference null std::map< std::string,Corvantis::Device * >", () => Native.CSharp_Rig_setAllDevices(rig, IntPtr.Zero)),
      Case("Attempt to dereference null RGBColorSpace", () => Native.CSharp_CorvantisColor_setRGB__SWIG_0(color, 1, 1, 1, 1, IntPtr.Zero)),
      Case("Attempt to dereference null RGBColorSpace", () => Native.CSharp_DeviceSet_setColorRGB__SWIG_0(set, "color", 1, 1, 1, 1, IntPtr.Zero)),
      Case("Attempt to dereference null ReferenceWhite", () => Native.CSharp_CorvantisColor_getLab__SWIG_0(color, IntPtr.Zero)),
      Case("Attempt to dereference null conversionType", () => Native.CSharp_DMXPatch_addParameter(patch, "m", "p", 0, IntPtr.Zero)),
      Case("Attempt to dereference null Eigen::Vector3d", () => Native.CSharp_convXYZtoxyY(IntPtr.Zero)),
      Case("Attempt to dereference null Eigen::Vector2d", () => Native.CSharp_convuvtoxy(IntPtr.Zero)),
      Case("Attempt to dereference null Eigen::Vector3f", () => Native.CSharp_getRotationMatrix__SWIG_1(IntPtr.Zero, IntPtr.Zero)),
      Case("Attempt to dereference null JSONNode", () => Native.CSharp_loadFromJSON(IntPtr.Zero)),
      Case("Attempt to dereference null JSONNode const", () => Native.CSharp_new_Device__SWIG_1("d", IntPtr.Zero)),
      Case("Attempt to dereference null set< Device * >", () => Native.CSharp_new_DeviceSet__SWIG_2(rig, IntPtr.Zero)),
      Case("Attempt to dereference null set< Device * >", () => Native.CSharp_DMXPatch_update(patch, IntPtr.Zero)),
      Case("Attempt to dereference null set< Corvantis::Device * >", () => Native.CSharp_Patch_update(patch, IntPtr.Zero)),
      Case("Attempt to dereference null std::vector< unsigned char >", () => Native.CSharp_DMXPatch_setRawData(patch, 0, IntPtr.Zero)),
      Case("Attempt to dereference null regex", () => Native.CSharp_DeviceSet_add__SWIG_4(set, "area", IntPtr.Zero, 1)),
      Case("Attempt to dereference null function< bool (Corvantis::CorvantisType *,Corvantis::CorvantisType *) >", () => Native.CSharp_DeviceSet_add__SWIG_5(set, "intensity", IntPtr.Zero, IntPtr.Zero, 1)),
      Case("Attempt to dereference null function< void () >", () => Native.CSharp_Rig_addFunction(rig, 1, IntPtr.Zero)),
      Case("Attempt to dereference null Corvantis::Device::DeviceCallbackFunction", () => Native.CSharp_Device_addParameterChangedCallback(device, IntPtr.Zero)),
      Case("Attempt to dereference null Corvantis::DeviceSet", () => Native.CSharp_DeviceSet_add__SWIG_7(set, IntPtr.Zero)),
      Case("Attempt to dereference null Corvantis::CorvantisOrientation", () => Native.CSharp_getRotationMatrix__SWIG_0(Vector3f(), Vector3f(), IntPtr.Zero, IntPtr.Zero)),
    };
    ExpectNullReports(cases);
    Native.CSharp_delete_UCharVector(bytes);
    Native.CSharp_delete_DMXDevicePatch(devicePatch);
    Native.CSharp_delete_DMXPatch(patch);
    Native.CSharp_delete_CorvantisColor(color);
    Native.CSharp_delete_DeviceSet(set);
    Native.CSharp_delete_Device(device);
    Native.CSharp_delete_Rig(rig);
  }

  [Test]
  public static void RegisteringAgainReplacesTheCallbacks() {
    var nulls = new List<string>();
    var texts = new List<string>();
    Frame.ArgumentCallback ignored = (m, p) => {};
    Frame.ArgumentCallback nullArgument = (m, p) => nulls.Add(m);
    Frame.StringCallback strings = text => {
      texts.Add(System.Runtime.InteropServices.Marshal.PtrToStringAnsi(text));
      return new IntPtr(77);
    };
    IntPtr device = Native.CSharp_new_Device__SWIG_0("d", 1, "dimmer");
    try {
      Frame.ReplaceCallbacks(ignored, nullArgument, ignored, strings);
      Check.Equal(new IntPtr(77), Native.CSharp_Device_getId(device), "the new string callback's result");
      Native.CSharp_Device_paramExists(device, null);
    } finally {
      Frame.RestoreCallbacks();
    }
    Check.Sequence(new[] { "d" }, texts, "strings went to the new callback");
    Check.Sequence(new[] { "null string" }, nulls, "null arguments went to the new callback");
    Check.Equal(0, Frame.Strings.Count + Frame.Arguments.Count, "the earlier callbacks were not called");
    Check.Equal("d", Frame.Text(() => Native.CSharp_Device_getId(device)), "registered again");
    Native.CSharp_delete_Device(device);
  }

  // The setters of live tables copy what they are handed: null is reported, nothing is read
  // and the table stays as it was.
  [Test]
  public static void LiveTableSettersReportNull() {
    var cases = new List<KeyValuePair<string, Action>> {
      Case("Attempt to dereference null unordered_map< int,std::string >", () => Native.CSharp_oriToString_set(IntPtr.Zero)),
      Case("Attempt to dereference null unordered_map< int,std::string >", () => Native.CSharp_ColorModeToString_set(IntPtr.Zero)),
      Case("Attempt to dereference null unordered_map< int,std::string >", () => Native.CSharp_convTypeToString_set(IntPtr.Zero)),
      Case("Attempt to dereference null unordered_map< std::string,std::vector< double > >", () => Native.CSharp_gelsCoarse_set(IntPtr.Zero)),
      Case("Attempt to dereference null double", () => Native.CSharp_CIE1964X_set(IntPtr.Zero)),
      Case("Attempt to dereference null double", () => Native.CSharp_CIE2012Z_set(IntPtr.Zero)),
      Case("Attempt to dereference null std::map< std::string,Corvantis::Rig::PatchParser >", () => Native.CSharp_Rig_patchParsers_set(IntPtr.Zero)),
    };
    ExpectNullReports(cases);
    Frame.Reset();
    IntPtr names = Native.CSharp_oriToString_get();
    Native.CSharp_oriToString_set(names); // the live table handed back to itself
    Check.Equal(0, Frame.Arguments.Count);
  }

  // Each case's call, made on its own, gives exactly one null-argument report with its message.
  static void ExpectNullReports(List<KeyValuePair<string, Action>> cases) {
    foreach (var c in cases) {
      Frame.Reset();
      c.Value();
      if (Frame.Arguments.Count != 1 || Frame.Arguments[0].Code != 1 || Frame.Arguments[0].Message != c.Key)
        throw new CheckFailed("expected one null-argument report \"" + c.Key + "\", got [" + string.Join(", ", Frame.Arguments) + "]");
    }
  }

  static KeyValuePair<string, Action> Case(string message, Action call) {
    return new KeyValuePair<string, Action>(message, call);
  }

  // A heap Eigen::Vector3f (three floats) the exports can read.
  static IntPtr Vector3f() {
    IntPtr p = System.Runtime.InteropServices.Marshal.AllocHGlobal(16);
    for (int i = 0; i < 4; i++)
      System.Runtime.InteropServices.Marshal.WriteInt32(p, i * 4, 0);
    return p;
  }
}

}
