// Parameter values: CorvantisType and its four concrete classes, the type utilities and the
// orientation unit tables. Values cross as shared handles; managed subclasses override the five
// virtual operations through directors.

%shared_ptr(Corvantis::CorvantisType)
%shared_ptr(Corvantis::CorvantisFloat)
%shared_ptr(Corvantis::CorvantisEnum)
%shared_ptr(Corvantis::CorvantisColor)
%shared_ptr(Corvantis::CorvantisOrientation)
CORVANTIS_SHARED_VALUE(Corvantis::CorvantisType)
CORVANTIS_SHARED_VALUE_DERIVED(Corvantis::CorvantisFloat)
CORVANTIS_SHARED_VALUE_DERIVED(Corvantis::CorvantisEnum)
CORVANTIS_SHARED_VALUE_DERIVED(Corvantis::CorvantisColor)
CORVANTIS_SHARED_VALUE_DERIVED(Corvantis::CorvantisOrientation)

%feature("director") Corvantis::CorvantisType;
%feature("director") Corvantis::CorvantisFloat;
%feature("director") Corvantis::CorvantisEnum;
%feature("director") Corvantis::CorvantisColor;
%feature("director") Corvantis::CorvantisOrientation;

// The JSON node (toJSON results, loader arguments) is an opaque handle; a result owns its native
// copy and releases it when disposed or collected, and its ToString is the JSON text
// (binding/ext/cs/ProxyLifetimes.cs). A node a managed toJSON override returns is copied by the
// native caller after the override returned: it is kept reachable until then.
CORVANTIS_NULL_CONSTREF(JSONNode, "Attempt to dereference null JSONNode")
%typemap(csdirectorout) JSONNode "NativeHandOver.Json($cscall)"

// C++-only parts of the value classes.
%ignore Corvantis::CorvantisEnum::modeToString;
%ignore Corvantis::CorvantisEnum::interpModeToString;
%ignore Corvantis::CorvantisEnum::stringToMode;
%ignore Corvantis::CorvantisEnum::stringToInterpMode;
%ignore Corvantis::CorvantisOrientation::convert;
%ignore Corvantis::CorvantisColor::restoreChannels;
%ignore Corvantis::CorvantisColor::lerpInto;
%ignore Corvantis::CorvantisColor::getLab();
%ignore Corvantis::CorvantisColor::getLCHab();
%ignore Corvantis::CorvantisColor::readChannel;
%ignore Corvantis::CorvantisColor::channelSlot;
%ignore Corvantis::CorvantisColor::weightSlot;
%ignore Corvantis::CorvantisColor::layoutVersion;
%ignore Corvantis::CorvantisColor::watchLayout;
%ignore Corvantis::CorvantisColor::watchedLayoutRevision;

%include "core/CorvantisType.h"
%include "core/CorvantisFloat.h"
%include "core/CorvantisEnum.h"

// oriToString: _get hands out the live table. stringToOri: _get hands out a copy.
CORVANTIS_NULL_BYVALUE(%arg(std::unordered_map<std::string, int>), "Attempt to dereference null unordered_map< std::string,int >")
%naturalvar Corvantis::stringToOri;
CORVANTIS_NULL_LIVE_TABLE(%arg(std::unordered_map<int, std::string> *Corvantis::oriToString), "Attempt to dereference null unordered_map< int,std::string >")
%include "core/CorvantisOrientation.h"
