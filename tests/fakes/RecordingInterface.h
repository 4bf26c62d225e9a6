#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "dmx/DMXInterface.h"

namespace Corvantis::Fakes {

/// A DMX interface that opens nothing, keeps the last universe it was sent and reports every send
/// through `sendStatus`, as the library's interfaces do: accepted, or refused ("the test refuses
/// it") after `setFailing(true)`. Thread-safe: a test reads while the update thread sends.
class RecordingInterface : public DMXInterface {
public:
    explicit RecordingInterface(std::string id);

    void init() override {}
    void sendDMX(unsigned char *data, unsigned int universe) override;
    void closeInt() override {}
    void reset() override {}
    /// {"type": "RecordingInterface"}, named by the interface id.
    JSONNode toJSON() override;
    /// "RecordingInterface".
    std::string getInterfaceType() override;

    /// The 512 slots of the last universe sent; empty before any.
    std::vector<unsigned char> lastFrame() const;
    /// Reports the following sends as refused (true) or accepted (false, the default).
    void setFailing(bool failing);

private:
    mutable std::mutex mutex_;
    bool failing_ = false;
    std::vector<unsigned char> last_;
};

} // namespace Corvantis::Fakes
