#pragma once

#include <functional>
#include <string>

#include "core/JSONNode.h"

namespace Corvantis::ShowControl {

/// A named action that a timeline fires at a moment of its run (its events) or at its end (its
/// end events). The action is a callable supplied by code; an event read from a show file has
/// none attached yet and only logs a warning when it fires.
class Event {
public:
    typedef std::function<void()> Callback;

    /// An event named `name` running `callback`.
    Event(std::string name, Callback callback);
    /// An event named by `node`'s name; no member of `node` is read. Until `setCallback` it
    /// logs "Event loaded from JSON node has no callback. Update this in code." when fired.
    explicit Event(const JSONNode &node);
    virtual ~Event() = default;
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    /// Runs the callback on the calling thread. An empty callback raises std::bad_function_call,
    /// and whatever the callback raises reaches the caller.
    virtual void execute();
    /// Replaces the callback.
    virtual void setCallback(Callback callback);
    /// The type word written to files: "event".
    virtual std::string getType();
    /// An object named by the event's name with one member, "type". A timeline adds the time.
    virtual JSONNode toJSON();

    /// The event's name (also the name of its JSON object).
    const std::string &getName() const { return name_; }

private:
    std::string name_;
    Callback callback_;
};

} // namespace Corvantis::ShowControl
