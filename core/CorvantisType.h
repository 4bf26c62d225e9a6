#pragma once

#include <string>

#include "core/JSONNode.h"

namespace Corvantis {

/// Base of every parameter value a device can hold (float, enum, color, orientation).
///
/// Values are told apart by their type word (`getTypeName`), never by their run-time class: the
/// type utilities, the DMX conversions and the JSON loader compare it byte for byte. A managed
/// subclass may implement all five operations.
class CorvantisType {
public:
    virtual ~CorvantisType() = default;

    /// The type word: "float", "enum", "color" or "orientation".
    virtual std::string getTypeName() = 0;
    /// Returns the value to its default.
    virtual void reset() = 0;
    /// An object node named `name` holding the value's members, "type" first.
    virtual JSONNode toJSON(std::string name) = 0;
    /// A short human-readable form of the current value.
    virtual std::string asString() = 0;
    /// Whether the current value equals the default.
    virtual bool isDefault() = 0;
};

} // namespace Corvantis
