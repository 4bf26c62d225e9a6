// Logging control for the managed side: minimum level and destination (standard error, a file,
// or a managed callback receiving level and message). See binding/ext/cs/Log.cs.

#include "binding/ext/ExtExport.h"
#include "core/Logger.h"

using Corvantis::Logger;
using Corvantis::LogLevel;

namespace {

// A managed delegate marshalled by the runtime; it catches every managed exception itself.
typedef void (*LogThunk)(int level, const char *message);

// The levels the managed enumeration names: DEBUG to FATAL, then OFF.
bool knownLevel(int level) { return level >= 0 && level <= static_cast<int>(Logger::OFF); }

} // namespace

CORVANTIS_EXT_EXPORT int CorvantisExt_Log_setMinimumLevel(int level) {
    if (!knownLevel(level))
        return 0;
    Logger::setMinimumLevel(static_cast<LogLevel>(level));
    return 1;
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Log_minimumLevel() { return static_cast<int>(Logger::minimumLevel()); }

CORVANTIS_EXT_EXPORT int CorvantisExt_Log_toStandardError() {
    return corvantisExtGuard([] {
        Logger::setDestination(nullptr);
        return 1;
    });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Log_toFile(const char *path) {
    if (!path)
        return 0;
    return corvantisExtGuard([path] { return Logger::logToFile(path) ? 1 : 0; });
}

// A null thunk restores standard error.
CORVANTIS_EXT_EXPORT int CorvantisExt_Log_toCallback(LogThunk thunk) {
    return corvantisExtGuard([thunk] {
        if (!thunk) {
            Logger::setDestination(nullptr);
        } else {
            Logger::logToCallback([thunk](LogLevel level, const std::string &message) {
                thunk(static_cast<int>(level), message.c_str());
            });
        }
        return 1;
    });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Log_write(int level, const char *message) {
    if (!knownLevel(level) || level == static_cast<int>(Logger::OFF) || !message)
        return 0;
    return corvantisExtGuard([level, message] {
        Logger::log(static_cast<LogLevel>(level), message);
        return 1;
    });
}
