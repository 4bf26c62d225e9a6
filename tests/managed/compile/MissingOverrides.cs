// Managed subclasses that each leave out one pure virtual operation of their base class: this
// file must not compile, and the compiler must name each missing override
// (CheckMissingOverrides.cmake).
using System;
using Corvantis;

public class PatchWithoutInit : Patch {
  public override void update(SWIGTYPE_p_std__setT_Corvantis__Device_p_t devices) {}
  public override void close() {}
  public override SWIGTYPE_p_JSONNode toJSON() { return null; }
  public override string getType() { return "PatchWithoutInit"; }
  public override void deleteDevice(string id) {}
}

public class InterfaceWithoutSendDMX : DMXInterface {
  public override void init() {}
  public override void closeInt() {}
  public override void reset() {}
  public override SWIGTYPE_p_JSONNode toJSON() { return null; }
  public override string getInterfaceType() { return "InterfaceWithoutSendDMX"; }
}

public class ValueWithoutIsDefault : CorvantisType {
  public override string getTypeName() { return "custom"; }
  public override void reset() {}
  public override SWIGTYPE_p_JSONNode toJSON(string name) { return null; }
  public override string asString() { return "custom"; }
}

public static class Program {
  public static void Main() {}
}
