// Devices and selections.

// ---- Device -----------------------------------------------------------------------------------
CORVANTIS_NULL_CONSTREF(JSONNode, "Attempt to dereference null JSONNode const")

// A value handed to setParam through an owning shared handle is shared with the device (the last
// owner deletes it); one behind a non-owning handle belongs to someone else in the core, so the
// device stores a copy of it.
%{
namespace {
template <typename T>
std::shared_ptr<Corvantis::CorvantisType> corvantisAdoptParameter(std::shared_ptr<T> *handle) {
    if (!handle || !*handle)
        return nullptr;
    if (std::get_deleter<SWIG_null_deleter>(*handle))
        return std::shared_ptr<Corvantis::CorvantisType>(Corvantis::copy(handle->get()));
    return *handle;
}
} // namespace
%}
// (Feature names match the declaration as written in the header: unqualified class names.)
%define CORVANTIS_SHARED_SETPARAM(TYPE)
%feature("action") Corvantis::Device::setParam(const std::string &, TYPE *) %{
  result = (bool)arg1->setParam(*arg2, corvantisAdoptParameter(smartarg3));
%}
%enddef
CORVANTIS_SHARED_SETPARAM(CorvantisType)
CORVANTIS_SHARED_SETPARAM(CorvantisFloat)
CORVANTIS_SHARED_SETPARAM(CorvantisEnum)
CORVANTIS_SHARED_SETPARAM(CorvantisColor)
CORVANTIS_SHARED_SETPARAM(CorvantisOrientation)

// toString of a null device handle.
%exception Corvantis::Device::toString %{
  if (!arg1) {
    jresult = SWIG_csharp_string_callback("Device does not exist");
    return jresult;
  }
  try {
    $action
  } catch (const std::exception &e) {
    SWIG_CSharpSetPendingException(SWIG_CSharpApplicationException, e.what());
    return 0;
  }
%}

// Lifetimes (binding/lifetime.i): the values a device holds share the lifetime filed under
// their address in the device, which ends when the value is replaced or deleted through the
// device, or when the device ends (Device.Lifetimes.cs in binding/ext/cs). CODE names the class
// of the handle (see CorvantisExt_Value_address).
%define CORVANTIS_DEVICE_VALUE(TYPE, CSTYPE, CODE, FUNCTIONS...)
%typemap(csout, excode=SWIGEXCODE) FUNCTIONS {
    global::System.IntPtr cPtr = $imcall;
    CSTYPE ret = (cPtr == global::System.IntPtr.Zero) ? null : new CSTYPE(cPtr, true);$excode
    if (ret != null)
      swigHeldValue(ret, cPtr, CODE);
    return ret;
  }
%enddef
CORVANTIS_DEVICE_VALUE(Corvantis::CorvantisType, CorvantisType, 0, Corvantis::CorvantisType *Corvantis::Device::getParam)
CORVANTIS_DEVICE_VALUE(Corvantis::CorvantisFloat, CorvantisFloat, 1,
                       Corvantis::CorvantisFloat *Corvantis::Device::getFloat, Corvantis::CorvantisFloat *Corvantis::Device::getIntensity)
CORVANTIS_DEVICE_VALUE(Corvantis::CorvantisEnum, CorvantisEnum, 2, Corvantis::CorvantisEnum *Corvantis::Device::getEnum)
CORVANTIS_DEVICE_VALUE(Corvantis::CorvantisColor, CorvantisColor, 3, Corvantis::CorvantisColor *Corvantis::Device::getColor)
CORVANTIS_DEVICE_VALUE(Corvantis::CorvantisOrientation, CorvantisOrientation, 4, Corvantis::CorvantisOrientation *Corvantis::Device::getOri)

// A value object handed to setParam replaces the one held under the name, whose proxies end.
%define CORVANTIS_DEVICE_STORES(TYPE)
%typemap(csin, pre="    global::System.IntPtr swigReplaced = swigParamAddress(name);",
         post="      swigParamStored(name, swigReplaced, $csinput);") TYPE *value "$typemap(cstype, TYPE).getCPtr($csinput)"
%enddef
CORVANTIS_DEVICE_STORES(Corvantis::CorvantisType)
CORVANTIS_DEVICE_STORES(Corvantis::CorvantisFloat)
CORVANTIS_DEVICE_STORES(Corvantis::CorvantisEnum)
CORVANTIS_DEVICE_STORES(Corvantis::CorvantisColor)
CORVANTIS_DEVICE_STORES(Corvantis::CorvantisOrientation)
%typemap(csout, excode=SWIGEXCODE) void Corvantis::Device::deleteParameter {
    global::System.IntPtr swigDeleting = swigParamAddress(name);
    $imcall;$excode
    swigParamStored(name, swigDeleting, null);
  }

%ignore Corvantis::Device::Device(Device &&);
%ignore Corvantis::Device::setParam(const std::string &, std::shared_ptr<CorvantisType>);
%ignore Corvantis::Device::getAllMetadata;
%ignore Corvantis::Device::loadJSON;
%ignore Corvantis::Device::parameterTableLock;
%ignore Corvantis::Device::parameterVersion;
%ignore Corvantis::Device::serial;
%ignore Corvantis::Device::shareParam;
// The parameter table is a sorted array of shared names inside the core; at the boundary it stays
// the opaque handle of the type it always had (managed code cannot open it).
%ignore Corvantis::Device::getRawParameters;
%rename(getRawParameters) Corvantis::Device::rawParametersHandle;
%extend Corvantis::Device {
  std::unordered_map<std::string, std::shared_ptr<Corvantis::CorvantisType>> &rawParametersHandle() {
    return *reinterpret_cast<std::unordered_map<std::string, std::shared_ptr<Corvantis::CorvantisType>> *>(
        &$self->getRawParameters());
  }
}

CORVANTIS_OWNERSHIP_PASSES(Corvantis::Device, Device)
%include "core/Device.h"
%clear Corvantis::CorvantisType *value, Corvantis::CorvantisFloat *value, Corvantis::CorvantisEnum *value,
       Corvantis::CorvantisColor *value, Corvantis::CorvantisOrientation *value;

CORVANTIS_NULL_CONSTREF(JSONNode, "Attempt to dereference null JSONNode")

// ---- DeviceSet and DynamicDeviceSet -----------------------------------------------------------
CORVANTIS_NULL_BYVALUE(%arg(std::set<Corvantis::Device *>), "Attempt to dereference null set< Device * >")
CORVANTIS_NULL_CONSTREF(std::regex, "Attempt to dereference null regex")
CORVANTIS_NULL_BYVALUE(Corvantis::DeviceSet::ParamCompare, "Attempt to dereference null function< bool (Corvantis::CorvantisType *,Corvantis::CorvantisType *) >")
CORVANTIS_ENUM_BY_POINTER(Corvantis::RGBColorSpace, RGBColorSpace, "Attempt to dereference null RGBColorSpace")
// The comparisons report the set they compare with as a plain reference.
%typemap(in, canthrow=1) const Corvantis::DeviceSet &other %{
  $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Corvantis::DeviceSet & type is null", 0);
    return $null;
  } %}

%ignore Corvantis::DeviceSet::getDevices() const;
%ignore Corvantis::DeviceSet::getRig;
%ignore Corvantis::DynamicDeviceSet::getRig;

// A device handed to a device set is noted, so that the set forgets it when its proxy deletes it
// (binding/ext/cs/NativeLifetimes.cs). This typemap applies to DeviceSet.h alone.
%typemap(csin, pre="    DeviceHolders.Listed($csinput);") Corvantis::Device *device "Device.getCPtr($csinput)"
%include "core/DeviceSet.h"
%clear Corvantis::Device *device;
%include "core/DynamicDeviceSet.h"

%clear Corvantis::RGBColorSpace;
