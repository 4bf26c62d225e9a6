// DMX output: conversions, device patches, interfaces and the DMX patch.

%feature("director") Corvantis::Patch;
%feature("director") Corvantis::DMXPatch;
%feature("director") Corvantis::DMXInterface;

// Universe buffers (512 bytes) cross as plain addresses; managed code reads them with Marshal.
%typemap(ctype) unsigned char *data "unsigned char *"
%typemap(imtype) unsigned char *data "global::System.IntPtr"
%typemap(cstype) unsigned char *data "global::System.IntPtr"
%typemap(csin) unsigned char *data "$csinput"
%typemap(in) unsigned char *data %{ $1 = $input; %}
%typemap(directorin) unsigned char *data "$input = $1;"
%typemap(csdirectorin) unsigned char *data "$iminput"

// The device set handed to a managed update override is the director's own copy, valid for the
// duration of the call (the managed side has no way to release a heap copy): copy it, for example
// into a DeviceSet, to keep it.
%typemap(directorin) std::set<Corvantis::Device *> devices "$input = (void *)&$1;"
%typemap(csdirectorin) std::set<Corvantis::Device *> devices "new $&csclassname($iminput, false)"

%naturalvar Corvantis::stringToConvType;
CORVANTIS_NULL_BYVALUE(%arg(std::unordered_map<std::string, Corvantis::conversionType>), "Attempt to dereference null unordered_map< std::string,int >")
%ignore Corvantis::conversionWidth;
// The layouts of the conversions added for imported fixtures travel in rig files; they are not
// part of the managed boundary.
%ignore Corvantis::patchData::fineOffset;
%ignore Corvantis::patchData::colorChannels;

CORVANTIS_OWNERSHIP_PASSES(Corvantis::DMXDevicePatch, DMXDevicePatch)
CORVANTIS_OWNERSHIP_PASSES(Corvantis::DMXInterface, DMXInterface)
CORVANTIS_OWNERSHIP_PASSES(Corvantis::Patch, Patch)
CORVANTIS_NULL_LIVE_TABLE(%arg(std::unordered_map<int, std::string> *Corvantis::convTypeToString), "Attempt to dereference null unordered_map< int,std::string >")
%include "dmx/DMXDevicePatch.h"
// Send counters are for the library's own displays; they are not part of the managed boundary.
%ignore Corvantis::DMXInterface::SendStatus;
%ignore Corvantis::DMXInterface::sendStatus;
%ignore Corvantis::DMXInterface::noteSent;
%ignore Corvantis::DMXInterface::noteSendFailed;
%include "dmx/DMXInterface.h"

CORVANTIS_NULL_BYVALUE(%arg(std::set<Corvantis::Device *>), "Attempt to dereference null set< Corvantis::Device * >")
%include "dmx/Patch.h"
CORVANTIS_NULL_BYVALUE(%arg(std::set<Corvantis::Device *>), "Attempt to dereference null set< Device * >")

// The patch takes ownership of the interfaces and device patches handed to it; an interface it
// refuses stays the caller's.
CORVANTIS_TAKEN_UNLESS_REFUSED(Corvantis::DMXInterface, DMXInterface, iface, getInterface($csinput.getInterfaceId()))
%apply Corvantis::DMXDevicePatch *DISOWN { Corvantis::DMXDevicePatch *devicePatch };
CORVANTIS_NULL_BYVALUE(%arg(std::map<std::string, Corvantis::patchData>), "Attempt to dereference null std::map< std::string,patchData >")
CORVANTIS_ENUM_BY_POINTER(Corvantis::conversionType, conversionType, "Attempt to dereference null conversionType")
%ignore Corvantis::DMXPatch::getUniverseData;
%ignore Corvantis::DMXPatch::getNumUniverses;
%ignore Corvantis::DMXPatch::copyUniverse;

%include "dmx/DMXPatch.h"

%clear Corvantis::conversionType;
%clear Corvantis::DMXInterface *iface;
%clear Corvantis::DMXDevicePatch *devicePatch;
