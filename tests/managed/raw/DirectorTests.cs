// director_connect and the director's conversions, driven with callbacks of the caller's own.
using System;
using System.Runtime.InteropServices;

namespace Corvantis.Tests {

public static class RawDirectorTests {
  public delegate IntPtr TextCallback();
  public delegate void VoidCallback();
  public delegate IntPtr JsonCallback(string name);
  public delegate int BoolCallback();

  [DllImport("CorvantisSharp")]
  static extern void CSharp_CorvantisFloat_director_connect(IntPtr handle, TextCallback getTypeName,
      VoidCallback reset, JsonCallback toJSON, TextCallback asString, BoolCallback isDefault);

  static readonly IntPtr typeWord = Marshal.StringToHGlobalAnsi("float");
  static readonly IntPtr managedText = Marshal.StringToHGlobalAnsi("managed");

  [Test]
  public static void ConnectedCallbacksReplaceTheCoreBehaviourUntilReplacedThemselves() {
    IntPtr f = Native.CSharp_new_CorvantisFloat__SWIG_0(0.5f, 0, 1, 0);
    Frame.Reset();
    Check.Equal("0.50", Frame.Text(() => Native.CSharp_CorvantisFloat_asString(f)), "before connecting");

    TextCallback asString = () => managedText;
    BoolCallback notDefault = () => 7;
    CSharp_CorvantisFloat_director_connect(f, null, null, null, asString, notDefault);
    Check.Equal("managed", Frame.Text(() => Native.CSharp_CorvantisFloat_asString(f)), "override");
    Check.Equal(1u, Native.CSharp_CorvantisFloat_isDefault(f), "any non-zero value is true");
    Check.Equal("float", Frame.Text(() => Native.CSharp_CorvantisType_getTypeName(f)), "not overridden: the core's");

    TextCallback nullText = () => IntPtr.Zero;
    CSharp_CorvantisFloat_director_connect(f, null, null, null, nullText, null);
    Frame.Reset();
    Check.Equal("", Frame.Text(() => Native.CSharp_CorvantisFloat_asString(f)), "a null text gives the empty string");
    Frame.ExpectNullArgument("null string");
    Check.Equal(0u, Native.CSharp_CorvantisFloat_isDefault(f), "the later connect replaced isDefault");
    GC.KeepAlive(asString);
    GC.KeepAlive(notDefault);
    GC.KeepAlive(nullText);
    Native.CSharp_delete_CorvantisFloat(f);
  }

  [Test]
  public static void ANullJSONNodeBecomesAnEmptyObject() {
    IntPtr f = Native.CSharp_new_CorvantisFloat__SWIG_4();
    JsonCallback nullJson = name => IntPtr.Zero;
    CSharp_CorvantisFloat_director_connect(f, null, null, nullJson, null, null);
    IntPtr device = Native.CSharp_new_Device__SWIG_0("d", 1, "dimmer");
    Native.CSharp_Device_setParam__SWIG_1(device, "level", f);
    Frame.Reset();
    string text = Frame.Text(() => Native.CSharp_Device_toString(device));
    Frame.ExpectNullArgument("Unexpected null return for type JSONNode");
    Check.True(text.Contains("{}"), "an empty object in the device's parameters: " + text);
    GC.KeepAlive(nullJson);
    Native.CSharp_delete_Device(device);
    Native.CSharp_delete_CorvantisFloat(f);
  }

  [Test]
  public static void ConnectingAValueThatIsNotADirectorChangesNothing() {
    IntPtr device = Native.CSharp_new_Device__SWIG_0("d", 1, "dimmer");
    Native.CSharp_Device_addFloatParam__SWIG_2(device, "intensity", 0.5f, 0);
    IntPtr own = Native.CSharp_Device_getFloat(device, "intensity");
    TextCallback asString = () => managedText;
    CSharp_CorvantisFloat_director_connect(own, null, null, null, asString, null);
    Frame.Reset();
    Check.Equal("0.50", Frame.Text(() => Native.CSharp_CorvantisFloat_asString(own)), "the core's own float");
    GC.KeepAlive(asString);
    Native.CSharp_delete_CorvantisFloat(own);
    Native.CSharp_delete_Device(device);
  }
}

}
