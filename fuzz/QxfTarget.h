#pragma once

// The entry point of the fuzz target of the fixture-definition reader and import (fuzz/qxf.cpp),
// shared with the fixture test suite, which replays the seed corpus and the stored findings.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Device.h"
#include "dmx/DMXPatch.h"
#include "dmx/fixtures/FixtureImport.h"
#include "dmx/fixtures/QxfReader.h"
#include "fakes/DiscardingInterface.h"
#include "fuzz/Targets.h"

namespace Corvantis::Fuzz {

/// readQxf on arbitrary bytes; then every mode (the first 16) imported, plain and strict, and
/// what is imported patched at address 1 and written once. Properties: a refusal names the file
/// and is never a fault of the import's own slot check; an import writes nothing past its
/// footprint; a strict import has no losses; the device maps survive their rig-file form.
inline void qxfDefinition(const std::uint8_t *data, std::size_t size) {
    Fixtures::QxfFixture fixture;
    std::string error;
    if (!Fixtures::readQxf(text(data, size), "fuzz.qxf", fixture, error)) {
        require(error.rfind("fuzz.qxf: ", 0) == 0, "a read error names the file");
        return;
    }
    std::size_t modes = 0;
    for (const Fixtures::QxfMode &mode : fixture.modes) {
        if (++modes > 16)
            break;
        for (bool strict : {false, true}) {
            Fixtures::ImportOptions options;
            options.strict = strict;
            Fixtures::ImportedMode imported;
            Fixtures::ImportRefusal why = Fixtures::ImportRefusal::None;
            if (!Fixtures::importMode(fixture, mode.name, options, imported, error, &why)) {
                require(error.rfind("fuzz.qxf: ", 0) == 0, "an import error names the file");
                require(why == Fixtures::ImportRefusal::FileFault || (strict && why == Fixtures::ImportRefusal::Loss),
                        "an import is refused only for a fault of the file or, strict, a loss");
                continue;
            }
            require(imported.footprint >= 1 && imported.footprint <= 512, "a footprint of 1 to 512 slots");
            require(!strict || imported.losses.empty(), "a strict import has no losses");

            DMXPatch patch;
            patch.assignInterface(new Fakes::DiscardingInterface("discard"), 0);
            std::vector<std::unique_ptr<Device>> devices;
            std::set<Device *> set;
            for (const Fixtures::ImportedPart &part : imported.parts) {
                patch.addDeviceMap(part.mapId, part.map);
                for (unsigned int placement : part.placements) {
                    devices.push_back(
                        std::make_unique<Device>("d" + std::to_string(devices.size()), part.device.get()));
                    set.insert(devices.back().get());
                    patch.patchDevice(devices.back()->getId(), new DMXDevicePatch(part.mapId, placement, 0));
                }
            }
            std::vector<unsigned char> marked(512, 0);
            for (unsigned int slot = imported.footprint; slot < 512; ++slot)
                marked[slot] = 0xA5;
            patch.setRawData(0, marked);
            patch.update(set);
            const std::vector<unsigned char> &written = patch.getUniverseData(0);
            for (unsigned int slot = imported.footprint; slot < 512; ++slot)
                require(written[slot] == 0xA5, "an import writes nothing past its footprint");
            const JSONNode json = patch.toJSON();
            const JSONNode again = DMXPatch(JSONNode::parse(json.write())).toJSON();
            require(*again.find("deviceMaps") == *json.find("deviceMaps") &&
                        *again.find("devicePatch") == *json.find("devicePatch"),
                    "device maps and device patches survive their rig-file form");
        }
    }
}

} // namespace Corvantis::Fuzz
