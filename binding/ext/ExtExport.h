#pragma once

// Shared by the sources of libCorvantisSharpExt.so (see CorvantisSharpExt.cpp for the
// conventions of its entry points).

#include <exception>
#include <string>
#include <utility>

#include "core/Logger.h"

#ifndef CORVANTIS_EXT_EXPORT
#define CORVANTIS_EXT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

/// Logs `what` at ERROR; a failure to log is dropped (it runs inside a catch of an entry point).
inline void corvantisExtReport(const char *what, const char *detail) {
    try {
        Corvantis::Logger::log(Corvantis::LogLevel::ERROR, std::string(what) + detail);
    } catch (...) {
    }
}

/// Runs `body` and returns its result; a native exception never leaves an entry point: it is
/// logged at ERROR and the entry point returns `failed`.
template <typename Body, typename Result = decltype(std::declval<Body>()())>
Result corvantisExtGuard(Body body, Result failed = Result()) {
    try {
        return body();
    } catch (const std::exception &e) {
        corvantisExtReport("Native exception at the managed boundary: ", e.what());
    } catch (...) {
        corvantisExtReport("Unknown native exception at the managed boundary", "");
    }
    return failed;
}
