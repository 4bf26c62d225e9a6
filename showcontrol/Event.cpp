/*
 * Runs a stored callable under a name. A callable has no JSON form, so saving keeps only the name
 * and type word, and loading installs a placeholder that logs until code attaches the real action.
 */
#include "showcontrol/Event.h"

#include <utility>

#include "core/Logger.h"

namespace Corvantis::ShowControl {

Event::Event(std::string name, Callback callback) : name_(std::move(name)), callback_(std::move(callback)) {}

Event::Event(const JSONNode &node)
    : name_(node.name()), callback_([] {
          Logger::log(LogLevel::WARN, "Event loaded from JSON node has no callback. Update this in code.");
      }) {}

void Event::execute() { callback_(); }

void Event::setCallback(Callback callback) { callback_ = std::move(callback); }

std::string Event::getType() { return "event"; }

JSONNode Event::toJSON() {
    JSONNode node = JSONNode::object(name_);
    node.push_back(JSONNode::string("type", getType()));
    return node;
}

} // namespace Corvantis::ShowControl
