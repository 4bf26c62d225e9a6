// The managed-caller boundary: SWIG generates the flat C exports (CSharp_*) and the C# proxy
// classes of CorvantisSharp.dll from the core's own headers. The core knows nothing of this file.
//
// Conventions fixed here (and nowhere in the core):
//  - plain handles for every class but the five parameter-value classes, which travel as shared
//    handles (a heap std::shared_ptr, owning or non-owning);
//  - strings through the registered string callback, null arguments through the null-argument
//    callback with the messages below;
//  - no native exception crosses the boundary: what the core throws reaches the managed side
//    through the general exception callbacks (%exception below);
//  - managed subclasses of the eight director classes override their virtual operations.

%module(directors="1") CorvantisSharp

%{
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "color/ColorConversions.h"
#include "color/ColorTypes.h"
#include "color/Gels.h"
#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/CorvantisOrientation.h"
#include "core/CorvantisType.h"
#include "core/Device.h"
#include "core/DeviceSet.h"
#include "core/DynamicDeviceSet.h"
#include "core/JSONNode.h"
#include "core/Rig.h"
#include "core/TypeUtils.h"
#include "dmx/DMXDevicePatch.h"
#include "dmx/DMXInterface.h"
#include "dmx/DMXPatch.h"
#include "dmx/Patch.h"
#include "showcontrol/Snapshot.h"

// The JSON node class is opaque at the boundary and is named "JSONNode" in its messages.
using Corvantis::JSONNode;
%}

%include "lifetime.i"
%include "common.i"
%include "params.i"
%include "color.i"
%include "callbacks.i"
%include "devices.i"
%include "dmx.i"
%include "rig.i"
%include "showcontrol.i"
