#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/JSONNode.h"
#include "dmx/DMXInterface.h"

namespace Corvantis {

/// Makes DMX interfaces from their rig-file objects by type word ("ArtNetInterface", ...): the DMX
/// patch's loader asks it for every entry of "interfaces".
///
/// Every interface type registers one function that reads its object. The library's own types
/// are registered in InterfaceFactory.cpp, one line each; a program may add its own types (or
/// replace one) with `add` before it loads a rig file.
///
/// A reader returns null when the object does not describe an interface it can make. It logs why,
/// except for the members every object of its type must have: an entry that lacks one of those is
/// left out without a message, as rig files have always been read. Exceptions a reader throws pass
/// through `make` (the patch's loader logs them at ERROR and leaves the entry out).
class InterfaceFactory {
public:
    /// Reads one interface's object; `id` is the object's name in the file.
    typedef std::function<std::unique_ptr<DMXInterface>(const std::string &id, const JSONNode &node)> Reader;

    /// Registers `reader` for `type` and returns the reader registered for it before (empty when
    /// there was none), so that a caller can give it back. An empty reader removes the type.
    static Reader add(const std::string &type, Reader reader);
    /// Whether `type` has a reader.
    static bool has(const std::string &type);
    /// The interface `node` describes, made by the reader of `type`; null when the type has no
    /// reader (without a message: the loader names the patch in its warning) or the reader made
    /// none (see above).
    static std::unique_ptr<DMXInterface> make(const std::string &type, const std::string &id, const JSONNode &node);

    /// The members `names` of `node` in that order, or an empty list when one of them is missing;
    /// for readers that need all of them.
    static std::vector<const JSONNode *> members(const JSONNode &node, std::initializer_list<const char *> names);
};

} // namespace Corvantis
