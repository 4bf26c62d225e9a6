// The raw suite calls the exports directly, as a managed caller that does not use the generated
// proxies would, with callbacks of its own: every report and every string the library hands
// over is recorded here.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Corvantis.Tests {

public struct ArgumentReport {
  public int Code;        // 0 argument error, 1 null argument, 2 out of range
  public string Message;
  public string Param;
  public override string ToString() { return Code + ":" + (Message ?? "<null>") + ":" + (Param ?? "<null>"); }
}

public static class Frame {
  public delegate void ExceptionCallback(string message);
  public delegate void ArgumentCallback(string message, string paramName);
  public delegate IntPtr StringCallback(IntPtr text);

  public static readonly List<ArgumentReport> Arguments = new List<ArgumentReport>();
  public static readonly List<KeyValuePair<int, string>> Exceptions = new List<KeyValuePair<int, string>>();
  public static readonly List<string> Strings = new List<string>();
  static readonly List<Delegate> keepAlive = new List<Delegate>();
  static readonly ArgumentCallback[] ownArgumentCallbacks;
  static readonly StringCallback ownStringCallback;

  static Frame() {
    var general = new ExceptionCallback[11];
    for (int i = 0; i < 11; i++) {
      int code = i;
      general[i] = message => Exceptions.Add(new KeyValuePair<int, string>(code, message));
      keepAlive.Add(general[i]);
    }
    ArgumentCallback argument = (m, p) => Arguments.Add(new ArgumentReport { Code = 0, Message = m, Param = p });
    ArgumentCallback nullArgument = (m, p) => Arguments.Add(new ArgumentReport { Code = 1, Message = m, Param = p });
    ArgumentCallback outOfRange = (m, p) => Arguments.Add(new ArgumentReport { Code = 2, Message = m, Param = p });
    StringCallback strings = text => {
      Strings.Add(Marshal.PtrToStringAnsi(text));
      return new IntPtr(0x5000 + Strings.Count);  // a token the export must hand back unchanged
    };
    keepAlive.AddRange(new Delegate[] { argument, nullArgument, outOfRange, strings });
    ownArgumentCallbacks = new[] { argument, nullArgument, outOfRange };
    ownStringCallback = strings;
    Native.SWIGRegisterExceptionCallbacks_CorvantisSharp(general[0], general[1], general[2], general[3], general[4],
        general[5], general[6], general[7], general[8], general[9], general[10]);
    Native.SWIGRegisterExceptionArgumentCallbacks_CorvantisSharp(argument, nullArgument, outOfRange);
    Native.SWIGRegisterStringCallback_CorvantisSharp(strings);
  }

  /// Registers other argument and string callbacks in place of the suite's own (the caller keeps
  /// them alive); `RestoreCallbacks` registers the suite's own again.
  public static void ReplaceCallbacks(ArgumentCallback argument, ArgumentCallback nullArgument,
                                      ArgumentCallback outOfRange, StringCallback strings) {
    Reset();
    Native.SWIGRegisterExceptionArgumentCallbacks_CorvantisSharp(argument, nullArgument, outOfRange);
    Native.SWIGRegisterStringCallback_CorvantisSharp(strings);
  }

  public static void RestoreCallbacks() {
    ReplaceCallbacks(ownArgumentCallbacks[0], ownArgumentCallbacks[1], ownArgumentCallbacks[2], ownStringCallback);
  }

  /// Clears the records (and registers the callbacks on first use).
  public static void Reset() {
    Arguments.Clear();
    Exceptions.Clear();
    Strings.Clear();
  }

  /// The token the string callback returned for the latest string.
  public static IntPtr LastToken { get { return new IntPtr(0x5000 + Strings.Count); } }

  /// Calls an export that returns a string and gives the text the callback received.
  public static string Text(Func<IntPtr> export) {
    int before = Strings.Count;
    IntPtr token = export();
    Check.Equal(before + 1, Strings.Count, "string callback calls");
    Check.Equal(LastToken, token, "returned reference");
    return Strings[Strings.Count - 1];
  }

  /// Each call, made on its own, gives exactly one null-argument report with this message.
  public static void ExpectEachReportsNull(string message, params Action[] calls) {
    foreach (Action call in calls) {
      Reset();
      call();
      ExpectNullArgument(message);
    }
  }

  /// Exactly one null-argument report, with this message.
  public static void ExpectNullArgument(string message) {
    Check.Equal(1, Arguments.Count, "argument reports");
    Check.Equal(1, Arguments[0].Code, "report code");
    Check.Equal(message, Arguments[0].Message, "null-argument message");
    Check.Equal<string>(null, Arguments[0].Param, "parameter name");
  }
}

public static class Native {
  const string Lib = "CorvantisSharp";

  [DllImport(Lib)] public static extern void SWIGRegisterExceptionCallbacks_CorvantisSharp(
      Frame.ExceptionCallback c0, Frame.ExceptionCallback c1, Frame.ExceptionCallback c2, Frame.ExceptionCallback c3,
      Frame.ExceptionCallback c4, Frame.ExceptionCallback c5, Frame.ExceptionCallback c6, Frame.ExceptionCallback c7,
      Frame.ExceptionCallback c8, Frame.ExceptionCallback c9, Frame.ExceptionCallback c10);
  [DllImport(Lib)] public static extern void SWIGRegisterExceptionArgumentCallbacks_CorvantisSharp(
      Frame.ArgumentCallback argument, Frame.ArgumentCallback nullArgument, Frame.ArgumentCallback outOfRange);
  [DllImport(Lib)] public static extern void SWIGRegisterStringCallback_CorvantisSharp(Frame.StringCallback callback);

  // Parameter values (shared handles).
  [DllImport(Lib)] public static extern IntPtr CSharp_new_CorvantisFloat__SWIG_0(float val, float def, float max, float min);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_CorvantisFloat__SWIG_4();
  [DllImport(Lib)] public static extern IntPtr CSharp_new_CorvantisFloat__SWIG_5(IntPtr other);
  [DllImport(Lib)] public static extern void CSharp_delete_CorvantisFloat(IntPtr handle);
  [DllImport(Lib)] public static extern void CSharp_delete_CorvantisType(IntPtr handle);
  [DllImport(Lib)] public static extern IntPtr CSharp_CorvantisFloat_SWIGSmartPtrUpcast(IntPtr handle);
  [DllImport(Lib)] public static extern IntPtr CSharp_CorvantisFloat_asString(IntPtr handle);
  [DllImport(Lib)] public static extern IntPtr CSharp_CorvantisType_asString(IntPtr handle);
  [DllImport(Lib)] public static extern IntPtr CSharp_CorvantisType_getTypeName(IntPtr handle);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_CorvantisType();
  [DllImport(Lib)] public static extern IntPtr CSharp_CorvantisFloat_toJSON(IntPtr handle, string name);
  [DllImport(Lib)] public static extern void CSharp_CorvantisFloat_setVal(IntPtr handle, float val);
  [DllImport(Lib)] public static extern float CSharp_CorvantisFloat_getVal(IntPtr handle);
  [DllImport(Lib)] public static extern uint CSharp_CorvantisFloat_isDefault(IntPtr handle);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_CorvantisEnum__SWIG_3();
  [DllImport(Lib)] public static extern IntPtr CSharp_new_CorvantisEnum__SWIG_8(IntPtr keys);
  [DllImport(Lib)] public static extern IntPtr CSharp_CorvantisEnum_getVal(IntPtr handle);
  [DllImport(Lib)] public static extern void CSharp_delete_CorvantisEnum(IntPtr handle);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_CorvantisColor__SWIG_1();
  [DllImport(Lib)] public static extern IntPtr CSharp_new_CorvantisColor__SWIG_3(IntPtr basis);
  [DllImport(Lib)] public static extern int CSharp_CorvantisColor_cmpHue__SWIG_1(IntPtr handle, IntPtr other);
  [DllImport(Lib)] public static extern void CSharp_CorvantisColor_setRGB__SWIG_0(IntPtr handle, double r, double g, double b, double weight, IntPtr colorSpace);
  [DllImport(Lib)] public static extern IntPtr CSharp_CorvantisColor_getLab__SWIG_0(IntPtr handle, IntPtr rw);
  [DllImport(Lib)] public static extern void CSharp_delete_CorvantisColor(IntPtr handle);

  // Tables.
  [DllImport(Lib)] public static extern IntPtr CSharp_oriToString_get();
  [DllImport(Lib)] public static extern void CSharp_oriToString_set(IntPtr table);
  [DllImport(Lib)] public static extern IntPtr CSharp_stringToOri_get();
  [DllImport(Lib)] public static extern void CSharp_stringToOri_set(IntPtr table);
  [DllImport(Lib)] public static extern IntPtr CSharp_convTypeToString_get();
  [DllImport(Lib)] public static extern void CSharp_convTypeToString_set(IntPtr table);
  [DllImport(Lib)] public static extern IntPtr CSharp_stringToConvType_get();

  // Devices.
  [DllImport(Lib)] public static extern IntPtr CSharp_new_Device__SWIG_0(string id, uint channel, string type);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_Device__SWIG_1(string id, IntPtr data);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_Device__SWIG_2(IntPtr other);
  [DllImport(Lib)] public static extern void CSharp_delete_Device(IntPtr device);
  [DllImport(Lib)] public static extern IntPtr CSharp_Device_getId(IntPtr device);
  [DllImport(Lib)] public static extern IntPtr CSharp_Device_toString(IntPtr device);
  [DllImport(Lib)] public static extern uint CSharp_Device_addFloatParam__SWIG_2(IntPtr device, string name, float val, float def);
  [DllImport(Lib)] public static extern uint CSharp_Device_paramExists(IntPtr device, string name);
  [DllImport(Lib)] public static extern IntPtr CSharp_Device_getParam__SWIG_2(IntPtr device, string name);
  [DllImport(Lib)] public static extern uint CSharp_Device_getParam__SWIG_1(IntPtr device, string name, IntPtr val);
  [DllImport(Lib)] public static extern IntPtr CSharp_Device_getFloat(IntPtr device, string name);
  [DllImport(Lib)] public static extern uint CSharp_Device_getMetadata__SWIG_0(IntPtr device, string key, IntPtr val);
  [DllImport(Lib)] public static extern uint CSharp_Device_setParam__SWIG_1(IntPtr device, string name, IntPtr value);
  [DllImport(Lib)] public static extern int CSharp_Device_addParameterChangedCallback(IntPtr device, IntPtr func);
  [DllImport(Lib)] public static extern uint CSharp_Device_isIdentical(IntPtr device, IntPtr other);
  [DllImport(Lib)] public static extern IntPtr CSharp_Device_toJSON(IntPtr device);
  [DllImport(Lib)] public static extern IntPtr CSharp_loadFromJSON(IntPtr node);
  [DllImport(Lib)] public static extern IntPtr CSharp_getRotationMatrix__SWIG_1(IntPtr from, IntPtr to);
  [DllImport(Lib)] public static extern IntPtr CSharp_getRotationMatrix__SWIG_0(IntPtr direction, IntPtr up, IntPtr pan, IntPtr tilt);
  [DllImport(Lib)] public static extern IntPtr CSharp_convXYZtoxyY(IntPtr xyz);
  [DllImport(Lib)] public static extern IntPtr CSharp_convuvtoxy(IntPtr upvp);
  [DllImport(Lib)] public static extern IntPtr CSharp_getTotalTrans(string gels);

  // Rig, selections, patches, snapshots.
  [DllImport(Lib)] public static extern IntPtr CSharp_new_Rig__SWIG_0();
  [DllImport(Lib)] public static extern void CSharp_delete_Rig(IntPtr rig);
  [DllImport(Lib)] public static extern void CSharp_Rig_setAllDevices(IntPtr rig, IntPtr devices);
  [DllImport(Lib)] public static extern uint CSharp_Rig_addFunction(IntPtr rig, int pid, IntPtr function);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_DeviceSet__SWIG_1(IntPtr rig);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_DeviceSet__SWIG_2(IntPtr rig, IntPtr devices);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_DeviceSet__SWIG_4(IntPtr other);
  [DllImport(Lib)] public static extern void CSharp_delete_DeviceSet(IntPtr set);
  [DllImport(Lib)] public static extern uint CSharp_DeviceSet_hasSameDevices(IntPtr set, IntPtr other);
  [DllImport(Lib)] public static extern IntPtr CSharp_DeviceSet_add__SWIG_4(IntPtr set, string key, IntPtr regex, uint isEqual);
  [DllImport(Lib)] public static extern IntPtr CSharp_DeviceSet_add__SWIG_5(IntPtr set, string param, IntPtr val, IntPtr compare, uint isEqual);
  [DllImport(Lib)] public static extern IntPtr CSharp_DeviceSet_add__SWIG_7(IntPtr set, IntPtr other);
  [DllImport(Lib)] public static extern void CSharp_DeviceSet_setColorRGB__SWIG_0(IntPtr set, string param, double r, double g, double b, double weight, IntPtr cs);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_DynamicDeviceSet__SWIG_2(IntPtr rig, IntPtr node);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_DynamicDeviceSet__SWIG_3(IntPtr other);
  [DllImport(Lib)] public static extern uint CSharp_DynamicDeviceSet_hasSameIds(IntPtr set, IntPtr other);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_DMXPatch__SWIG_0();
  [DllImport(Lib)] public static extern void CSharp_delete_DMXPatch(IntPtr patch);
  [DllImport(Lib)] public static extern void CSharp_Patch_update(IntPtr patch, IntPtr devices);
  [DllImport(Lib)] public static extern void CSharp_DMXPatch_update(IntPtr patch, IntPtr devices);
  [DllImport(Lib)] public static extern void CSharp_DMXPatch_addDeviceMap(IntPtr patch, string id, IntPtr map);
  [DllImport(Lib)] public static extern void CSharp_DMXPatch_addParameter(IntPtr patch, string mapId, string param, uint address, IntPtr type);
  [DllImport(Lib)] public static extern uint CSharp_DMXPatch_setRawData(IntPtr patch, uint universe, IntPtr data);
  [DllImport(Lib)] public static extern void CSharp_DMXPatch_patchDevice__SWIG_1(IntPtr patch, string id, IntPtr devicePatch);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_DMXDevicePatch(string mapKey, uint baseAddress, uint universe);
  [DllImport(Lib)] public static extern void CSharp_delete_DMXDevicePatch(IntPtr devicePatch);
  [DllImport(Lib)] public static extern void CSharp_DMXDevicePatch_updateDMX(IntPtr devicePatch, IntPtr data, IntPtr device, IntPtr map);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_Snapshot__SWIG_2(IntPtr other);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_PlaybackSnapshot__SWIG_1(IntPtr other);
  [DllImport(Lib)] public static extern void CSharp_delete_Snapshot(IntPtr snapshot);
  [DllImport(Lib)] public static extern void CSharp_RGBToXYZ_set(IntPtr table);
  [DllImport(Lib)] public static extern void CSharp_refWhites_set(IntPtr table);
  [DllImport(Lib)] public static extern void CSharp_ColorSpaceRefWhite_set(IntPtr table);
  [DllImport(Lib)] public static extern void CSharp_StringToColorMode_set(IntPtr table);
  [DllImport(Lib)] public static extern void CSharp_gelsTrans_set(IntPtr table);
  [DllImport(Lib)] public static extern void CSharp_ColorModeToString_set(IntPtr table);
  [DllImport(Lib)] public static extern void CSharp_gelsCoarse_set(IntPtr table);
  [DllImport(Lib)] public static extern void CSharp_CIE1964X_set(IntPtr table);
  [DllImport(Lib)] public static extern void CSharp_CIE2012Z_set(IntPtr table);
  [DllImport(Lib)] public static extern void CSharp_Rig_patchParsers_set(IntPtr table);

  // Vectors.
  [DllImport(Lib)] public static extern IntPtr CSharp_new_UCharVector__SWIG_0();
  [DllImport(Lib)] public static extern IntPtr CSharp_new_UCharVector__SWIG_1(IntPtr other);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_UCharVector__SWIG_2(int capacity);
  [DllImport(Lib)] public static extern void CSharp_delete_UCharVector(IntPtr v);
  [DllImport(Lib)] public static extern void CSharp_UCharVector_Add(IntPtr v, int value);
  [DllImport(Lib)] public static extern uint CSharp_UCharVector_size(IntPtr v);
  [DllImport(Lib)] public static extern uint CSharp_UCharVector_capacity(IntPtr v);
  [DllImport(Lib)] public static extern void CSharp_UCharVector_reserve(IntPtr v, uint n);
  [DllImport(Lib)] public static extern byte CSharp_UCharVector_getitem(IntPtr v, int index);
  [DllImport(Lib)] public static extern byte CSharp_UCharVector_getitemcopy(IntPtr v, int index);
  [DllImport(Lib)] public static extern void CSharp_UCharVector_setitem(IntPtr v, int index, int value);
  [DllImport(Lib)] public static extern void CSharp_UCharVector_AddRange(IntPtr v, IntPtr values);
  [DllImport(Lib)] public static extern IntPtr CSharp_UCharVector_GetRange(IntPtr v, int index, int count);
  [DllImport(Lib)] public static extern void CSharp_UCharVector_Insert(IntPtr v, int index, int value);
  [DllImport(Lib)] public static extern void CSharp_UCharVector_InsertRange(IntPtr v, int index, IntPtr values);
  [DllImport(Lib)] public static extern void CSharp_UCharVector_RemoveAt(IntPtr v, int index);
  [DllImport(Lib)] public static extern void CSharp_UCharVector_RemoveRange(IntPtr v, int index, int count);
  [DllImport(Lib)] public static extern IntPtr CSharp_UCharVector_Repeat(int value, int count);
  [DllImport(Lib)] public static extern void CSharp_UCharVector_Reverse__SWIG_0(IntPtr v);
  [DllImport(Lib)] public static extern void CSharp_UCharVector_Reverse__SWIG_1(IntPtr v, int index, int count);
  [DllImport(Lib)] public static extern void CSharp_UCharVector_SetRange(IntPtr v, int index, IntPtr values);
  [DllImport(Lib)] public static extern uint CSharp_UCharVector_Contains(IntPtr v, int value);
  [DllImport(Lib)] public static extern int CSharp_UCharVector_IndexOf(IntPtr v, int value);
  [DllImport(Lib)] public static extern int CSharp_UCharVector_LastIndexOf(IntPtr v, int value);
  [DllImport(Lib)] public static extern uint CSharp_UCharVector_Remove(IntPtr v, int value);
  [DllImport(Lib)] public static extern void CSharp_UCharVector_Clear(IntPtr v);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_StringVector__SWIG_0();
  [DllImport(Lib)] public static extern IntPtr CSharp_new_StringVector__SWIG_1(IntPtr other);
  [DllImport(Lib)] public static extern IntPtr CSharp_new_StringVector__SWIG_2(int capacity);
  [DllImport(Lib)] public static extern void CSharp_delete_StringVector(IntPtr v);
  [DllImport(Lib)] public static extern void CSharp_StringVector_Add(IntPtr v, string value);
  [DllImport(Lib)] public static extern uint CSharp_StringVector_size(IntPtr v);
  [DllImport(Lib)] public static extern IntPtr CSharp_StringVector_getitem(IntPtr v, int index);
  [DllImport(Lib)] public static extern IntPtr CSharp_StringVector_getitemcopy(IntPtr v, int index);
  [DllImport(Lib)] public static extern void CSharp_StringVector_setitem(IntPtr v, int index, string value);
  [DllImport(Lib)] public static extern void CSharp_StringVector_Insert(IntPtr v, int index, string value);
  [DllImport(Lib)] public static extern void CSharp_StringVector_AddRange(IntPtr v, IntPtr values);
  [DllImport(Lib)] public static extern void CSharp_StringVector_InsertRange(IntPtr v, int index, IntPtr values);
  [DllImport(Lib)] public static extern void CSharp_StringVector_SetRange(IntPtr v, int index, IntPtr values);
  [DllImport(Lib)] public static extern IntPtr CSharp_StringVector_GetRange(IntPtr v, int index, int count);
  [DllImport(Lib)] public static extern IntPtr CSharp_StringVector_Repeat(string value, int count);
  [DllImport(Lib)] public static extern uint CSharp_StringVector_Contains(IntPtr v, string value);
  [DllImport(Lib)] public static extern int CSharp_StringVector_IndexOf(IntPtr v, string value);
  [DllImport(Lib)] public static extern int CSharp_StringVector_LastIndexOf(IntPtr v, string value);
  [DllImport(Lib)] public static extern uint CSharp_StringVector_Remove(IntPtr v, string value);
}

}
