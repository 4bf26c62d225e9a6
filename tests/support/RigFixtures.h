#pragma once

// Helpers for the rig tests: a patch that records what the rig asks of it, an interface that
// discards its data, and a temporary folder for rig files.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/Device.h"
#include "core/JSONNode.h"
#include "dmx/DMXInterface.h"
#include "dmx/Patch.h"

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

/// A DMX interface that counts and otherwise discards what it is sent.
class NullInterface : public DMXInterface {
public:
    explicit NullInterface(std::string id) { setInterfaceId(std::move(id)); }
    void init() override {}
    void sendDMX(unsigned char *data, unsigned int) override {
        if (data)
            lastFirstByte.store(data[0], std::memory_order_relaxed);
        sends.fetch_add(1, std::memory_order_relaxed);
    }
    void closeInt() override {}
    void reset() override {}
    JSONNode toJSON() override {
        JSONNode node = JSONNode::object(getInterfaceId());
        node.push_back(JSONNode::string("type", "NullInterface"));
        return node;
    }
    std::string getInterfaceType() override { return "NullInterface"; }

    std::atomic<unsigned> sends{0};
    std::atomic<int> lastFirstByte{-1};
};

/// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvantis-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string file(const std::string &name) const { return path_ + "/" + name; }

    /// Writes `text` to `name` and returns its path.
    std::string write(const std::string &name, const std::string &text) const {
        std::ofstream out(file(name), std::ios::binary);
        out << text;
        return file(name);
    }

    static std::string read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

} // namespace Corvantis::Testing
