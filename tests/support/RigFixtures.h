#pragma once

// Helpers for the rig tests: a patch that records what the rig asks of it and (support/TempDir.h)
// a temporary folder for rig files. Interfaces that discard or record their data are in the fakes
// library (fakes/DiscardingInterface.h, fakes/RecordingInterface.h).

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Device.h"
#include "core/JSONNode.h"
#include "dmx/Patch.h"
#include "support/TempDir.h"

namespace Corvantis::Testing {

/// A patch that records its calls in a shared journal ("update <id>", "init <id>",
/// "deleteDevice <id> <device>", "destroyed <id>") and can run extra code in `update`.
class RecordingPatch : public Patch {
public:
    struct Journal {
        std::mutex mutex;
        std::vector<std::string> entries;
        void add(std::string entry) {
            std::lock_guard<std::mutex> lock(mutex);
            entries.push_back(std::move(entry));
        }
        std::vector<std::string> take() {
            std::lock_guard<std::mutex> lock(mutex);
            return std::exchange(entries, {});
        }
    };

    RecordingPatch(std::string id, Journal &journal, std::string type = "RecordingPatch")
        : id_(std::move(id)), type_(std::move(type)), journal_(journal) {}
    ~RecordingPatch() override { journal_.add("destroyed " + id_); }

    void update(std::set<Device *> devices) override {
        lastSize = devices.size();
        journal_.add("update " + id_);
        if (onUpdate)
            onUpdate(devices);
        ++passes;
    }
    void init() override { journal_.add("init " + id_); }
    void close() override {}
    JSONNode toJSON() override {
        JSONNode node = JSONNode::object();
        node.push_back(JSONNode::string("type", type_));
        return node;
    }
    std::string getType() override { return type_; }
    void deleteDevice(std::string id) override { journal_.add("deleteDevice " + id_ + " " + id); }

    std::function<void(const std::set<Device *> &)> onUpdate;
    std::atomic<std::size_t> lastSize{0};
    std::atomic<unsigned> passes{0};

private:
    std::string id_;
    std::string type_;
    Journal &journal_;
};

} // namespace Corvantis::Testing
