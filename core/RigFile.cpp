// Rig files: Rig(file), load, save and toJSON.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/Device.h"
#include "core/FileIO.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "dmx/DMXPatch.h"
#include "dmx/Patch.h"

namespace Corvantis {

namespace {

// Turns a JSON document into a live rig and back. Both loading entry points stop the update loop,
// empty the rig and pass the parsed document to loadParsed, which walks its sections and hands
// each new device or patch to the rig. Saving goes the other way: toJSON builds the document and
// save writes its text. The loop has to be joined before anything is deleted, and the control lock
// is held until loading ends. A device or patch that can't be built is logged and skipped, so the
// others still load.
constexpr int formatMajor = 2;
constexpr int formatMinor = 3;

std::string formatVersion() { return std::to_string(formatMajor) + "." + std::to_string(formatMinor); }

// The version text as a single-precision number, read like strtof reads it (leading white space
// and a sign allowed, trailing text ignored); text that is not a number reads as 0.
float versionNumber(const std::string &text) {
    std::size_t at = text.find_first_not_of(" \t\n\r\f\v");
    if (at == std::string::npos)
        return 0.0f;
    // std::from_chars accepts a minus sign but neither white space nor a plus, so both are stepped
    // over here: " +2.3" is parsed from the "2".
    if (text[at] == '+')
        ++at;
    float value = 0.0f;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    (void)end;
    // from_chars also reads "inf" and "nan", which must not reach the version comparison.
    if (ec != std::errc() || !std::isfinite(value))
        return 0.0f;
    return value;
}

// Reading a rig file frees its text and the parsed document (many small nodes per device), which
// lay between the rig's own new objects: the allocator would keep that heap resident (more than
// the rig itself, for a rig of thousands of simple fixtures) unless it is handed back.
void returnFreedHeap() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

// Delegating to Rig() first means load works on a fully constructed object. A failed load doesn't
// throw; it leaves a usable rig.
Rig::Rig(const std::string &file) : Rig() {
    if (!load(file))
        Logger::log(LogLevel::WARN, "Proceeding with default rig initialization");
}

// The rig owns its devices and patches, so they are deleted here, and the indexes holding the same
// device pointers are emptied with them. Callers must have stopped the loop first.
void Rig::clear() {
    for (Device *device : devices_)
        delete device;
    for (auto &entry : patches_)
        delete entry.second;
    devices_.clear();
    devicesById_.clear();
    devicesByChannel_.clear();
    membershipChanged();
    patches_.clear();
    functions_.clear();
}

// True means the document was processed, not that every device and patch in it was accepted; those
// failures are only logged.
bool Rig::load(const std::string &file) {
    // This must come before the lock: the loop thread can't join itself, and it could wait forever
    // for a lock held by a thread that is joining it.
    if (onLoopThread()) {
        Logger::log(LogLevel::ERROR, "Can't load " + file + " from inside the update loop.");
        return false;
    }
    // Held for the whole load: a caller starting the loop meanwhile waits until the rig is built.
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    stopAndJoin();
    std::string text;
    // Reading comes before clear(), so an unreadable file leaves the current devices and patches
    // in place, though the loop is stopped. A parse error comes after it and leaves the rig empty.
    if (FileStatus read = readWholeFile(file, text); !read) {
        Logger::log(LogLevel::ERROR, "Error opening " + file);
        Logger::log(LogLevel::ERROR, "Cannot read " + file + ": " + read.reason);
        return false;
    }
    clear();
    Logger::log(LogLevel::INFO, "Loading " + std::to_string(text.size()) + " bytes from " + file);
    // Keeps only what precedes the first NUL byte: 10 bytes with a NUL at index 4 become 4.
    // Without one, find returns npos and min keeps the full size.
    text.resize(std::min(text.size(), text.find('\0')));

    JSONNode document;
    try {
        document = JSONNode::parse(text);
    } catch (const std::exception &e) {
        Logger::log(LogLevel::ERROR, "Error parsing " + file + ": " + e.what());
        return false;
    }
    // Releases the text before the devices are built, so that both don't occupy memory at once.
    text = std::string();
    const bool loaded = loadParsed(document, file);
    // The nodes must be freed before the heap is trimmed, or their pages would still be in use.
    document = JSONNode();
    returnFreedHeap();
    return loaded;
}

// The caller keeps ownership of the document, so nothing is released or trimmed here as load does.
bool Rig::loadJSON(const JSONNode &document) {
    if (onLoopThread()) {
        Logger::log(LogLevel::ERROR, "Can't load a rig document from inside the update loop.");
        return false;
    }
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    stopAndJoin();
    clear();
    return loadParsed(document, "the rig document");
}

bool Rig::loadParsed(const JSONNode &document, const std::string &source) {
    try {
        loadDocument(document);
    } catch (const std::bad_alloc &) {
        // Discards the partly built rig, so running out of memory here leaves no half-loaded
        // state.
        clear();
        Logger::log(LogLevel::ERROR, "Not enough memory to load " + source + "; the rig is left empty");
        return false;
    }
    return true;
}

void Rig::loadDocument(const JSONNode &document) {
    const JSONNode *version = document.find("version");
    if (!version) {
        Logger::log(LogLevel::ERROR, "No version specified for input file. Aborting load.");
        return;
    }
    // Both versions go through the same conversion, so equal text compares equal. With 2.3 as our
    // own, "2.2" warns of an earlier version, and so does unreadable text, which reads as 0.
    float fileVersion = versionNumber(version->asString());
    float ownVersion = versionNumber(formatVersion());
    if (ownVersion > fileVersion)
        Logger::log(LogLevel::WARN,
                    "File created against earlier version of Corvantis. Check logs for any load problems.");
    else if (ownVersion < fileVersion)
        Logger::log(LogLevel::WARN,
                    "File created against newer version of Corvantis. Check logs for any load problems.");

    // Sections are handled in document order, and members with other names are ignored. Without a
    // "refreshRate" member the rate isn't set here.
    for (const JSONNode &member : document) {
        if (member.name() == "devices") {
            loadDevices(member);
            Logger::log(LogLevel::INFO, "Device load complete");
        } else if (member.name() == "patches") {
            loadPatches(member);
            Logger::log(LogLevel::INFO, "Patch load complete");
        } else if (member.name() == "refreshRate") {
            setRefreshRate(member.asUInt32());
        }
    }
}

void Rig::loadDevices(const JSONNode &devices) {
    for (const JSONNode &member : devices) {
        Device *device = nullptr;
        try {
            device = new Device(member.name(), member);
        } catch (const std::exception &e) {
            Logger::log(LogLevel::ERROR, "Device " + member.name() + " not loaded: " + e.what());
            continue;
        }
        // Ownership passes to the rig only when addDevice returns true; a refused device is still
        // ours to delete.
        if (!addDevice(device))
            delete device;
    }
}

void Rig::loadPatches(const JSONNode &patches) {
    for (const JSONNode &member : patches) {
        const std::string &id = member.name();
        Logger::log(LogLevel::INFO, "Loading patch " + id);
        const JSONNode *typeNode = member.find("type");
        if (!typeNode) {
            Logger::log(LogLevel::WARN, "Unable to determine Patch type for " + id + ". Patch not loaded.");
            continue;
        }
        std::string type = typeNode->asString();
        Patch *patch = nullptr;
        // The built-in type is tested first, so a parser registered under this name is not
        // consulted.
        if (type == "DMXPatch") {
            try {
                patch = new DMXPatch(member);
            } catch (const std::exception &e) {
                Logger::log(LogLevel::ERROR, "Patch " + id + " not loaded: " + e.what());
                continue;
            }
        } else {
            auto parser = patchParsers.find(type);
            if (parser != patchParsers.end() && parser->second) {
                try {
                    // A registered parser may throw anything, hence the catch-all. Throwing and
                    // returning null end the same way: a warning and no patch.
                    patch = parser->second(member);
                } catch (...) {
                    patch = nullptr;
                }
            }
            if (!patch) {
                Logger::log(LogLevel::WARN, "Unknown Patch type " + type + " in Patch ID " + id + "Patch not loaded.");
                continue;
            }
        }
        if (!addPatch(id, patch))
            delete patch;
    }
}

bool Rig::save(const std::string &file, bool overwrite) {
    // Skips building the document when the file is already there. The flag is passed on to the
    // write as well, which covers a file created after this check; that case also returns false
    // without logging.
    if (!overwrite && pathExists(file))
        return false;
    FileStatus written = writeWholeFile(file, toJSON().write(), overwrite);
    if (written)
        return true;
    if (written.error == FileStatus::Error::Exists)
        return false;
    Logger::log(LogLevel::ERROR, written.error == FileStatus::Error::WriteFailed
                                     ? "Error writing " + file
                                     : "Error opening " + file + " for writing");
    Logger::log(LogLevel::ERROR, "Cannot write " + file + ": " + written.reason);
    return false;
}

// Devices are written before patches, and loadDocument follows that order when the file is read
// back.
JSONNode Rig::toJSON() {
    JSONNode document = JSONNode::object();
    document.push_back(JSONNode::string("version", formatVersion()));
    document.push_back(JSONNode::number("refreshRate", refreshRate_.load()));

    // Devices in id order, so that saving the same rig twice gives the same text.
    JSONNode devices = JSONNode::object("devices");
    devices.reserve(devicesById_.size());
    for (Device *device : devicesById_.sorted())
        devices.push_back(device->toJSON());
    document.push_back(std::move(devices));

    JSONNode patches = JSONNode::object("patches");
    for (auto &entry : patches_) {
        // One patch that fails to serialize is logged and left out instead of losing the whole
        // save. Devices have no such guard: an exception from one leaves toJSON.
        try {
            JSONNode patch = entry.second->toJSON();
            // The name is set from the rig's own key, because loadPatches takes the patch id from
            // the member name.
            patch.setName(entry.first);
            patches.push_back(std::move(patch));
        } catch (const std::exception &e) {
            Logger::log(LogLevel::ERROR, "Patch " + entry.first + " not saved: " + e.what());
        } catch (...) {
            Logger::log(LogLevel::ERROR, "Patch " + entry.first + " not saved: unknown exception");
        }
    }
    document.push_back(std::move(patches));
    return document;
}

} // namespace Corvantis
