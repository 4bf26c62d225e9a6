#pragma once

#include <string>
#include <utility>

#include "core/CorvantisType.h"

namespace Corvantis::Testing {

/// A parameter value from outside the library's four classes that answers with whatever type word
/// it is given, as a managed subclass of the base may do.
class ForeignValue : public CorvantisType {
public:
    explicit ForeignValue(std::string word) : word_(std::move(word)) {}
    std::string getTypeName() override { return word_; }
    void reset() override {}
    JSONNode toJSON(std::string name) override { return JSONNode::object(name); }
    std::string asString() override { return word_; }
    bool isDefault() override { return true; }

private:
    std::string word_;
};

} // namespace Corvantis::Testing
