// A program outside the Corvantis tree, as a C++ user writes one: it loads a rig file, selects,
// sets a colour and an intensity, runs the rig's update loop for a few passes into an interface
// of its own that records the universes, and checks the bytes of one fixture.
//
//   consumer <rig file>     prints "version <library version>" and the fixture's bytes
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include <corvantis/core/Rig.h>
#include <corvantis/core/Version.h>
#include <corvantis/dmx/DMXInterface.h>
#include <corvantis/dmx/DMXPatch.h>

using namespace Corvantis;

namespace {

// Keeps the latest data of every universe sent through it and counts the sends.
class RecordingInterface : public DMXInterface {
public:
    void init() override {}
    void closeInt() override {}
    void reset() override {}
    JSONNode toJSON() override { return JSONNode(); }
    std::string getInterfaceType() override { return "RecordingInterface"; }

    void sendDMX(unsigned char *data, unsigned int universe) override {
        std::lock_guard<std::mutex> lock(mutex_);
        universes_[universe].assign(data, data + 512);
        ++sends_;
        changed_.notify_all();
    }

    // Waits (at most ten seconds) until `sends` universes have been sent.
    bool waitForSends(unsigned int sends) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sends_ >= sends; });
    }

    std::vector<unsigned char> universe(unsigned int number) {
        std::lock_guard<std::mutex> lock(mutex_);
        return universes_[number];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<unsigned int, std::vector<unsigned char>> universes_;
    unsigned int sends_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer <rig file>\n");
        return 2;
    }
    std::printf("version %s\n", version());

    Rig rig;
    if (!rig.load(argv[1])) {
        std::fprintf(stderr, "consumer: cannot load %s\n", argv[1]);
        return 1;
    }
    // The rig's own outputs (Art-Net, KiNet) are replaced by the recorder: nothing is sent.
    DMXPatch *patch = rig.getPatchAsDMXPatch("dmx");
    if (!patch) {
        std::fprintf(stderr, "consumer: the rig has no DMX patch \"dmx\"\n");
        return 1;
    }
    for (const std::string &id : patch->getInterfaceIDs())
        patch->deleteInterface(id);
    auto *recorder = new RecordingInterface;
    recorder->setInterfaceId("recorder");
    patch->assignInterface(recorder, 0); // the patch takes the interface
    patch->assignInterface("recorder", 1);

    DeviceSet pars = rig.select("$area=side");
    pars.setIntensity(1.0f);
    pars.setColorRGB("color", 1.0, 0.0, 0.0);
    std::printf("selected %u\n", pars.size());

    rig.init();
    rig.run();
    bool sent = recorder->waitForSends(6); // three passes, two universes each
    rig.stop();
    if (!sent) {
        std::fprintf(stderr, "consumer: the update loop sent fewer than three passes\n");
        return 1;
    }

    // par-1: intensity at slot 16 of universe 0, then red, green, blue.
    std::vector<unsigned char> data = recorder->universe(0);
    std::printf("par-1 %d %d %d %d\n", data[16], data[17], data[18], data[19]);
    if (data[16] != 255 || data[17] != 255 || data[18] != 0 || data[19] != 0) {
        std::fprintf(stderr, "consumer: par-1 should be at full red\n");
        return 1;
    }
    return 0;
}
