#pragma once

// One Xvfb per screen size for the whole bench run, started on first use with the
// test fonts pinned and stopped when the run exits; on success DISPLAY names it. A display named by
// TESSELINK_BENCH_DISPLAY (for instance xtrace's proxy in front of an Xvfb) is
// used as it is instead.

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "skin/tests/support/pinned_fonts.h"
#include "tests/peers/xvfb_server.h"

namespace Tesselink::Bench {

inline bool use_xvfb(const std::string& screen = Peers::XvfbServer::Options{}.screen) {
    if (const char* named = std::getenv("TESSELINK_BENCH_DISPLAY"); named && *named) {
        (void)Skin::Fixtures::pin_test_fonts();
        ::setenv("DISPLAY", named, 1);
        return true;
    }
    // Later cases of the run reuse it; its destructor at exit stops the server.
    static std::map<std::string, std::unique_ptr<Peers::XvfbServer>> servers;
    auto [held, made] = servers.try_emplace(screen);
    if (made) {
        (void)Skin::Fixtures::pin_test_fonts();
        auto started = std::make_unique<Peers::XvfbServer>();
        Peers::XvfbServer::Options options;
        options.screen = screen;
        if (started->start(options)) held->second = std::move(started);
    }
    if (!held->second) return false;
    held->second->export_environment();
    return true;
}

}  // namespace Tesselink::Bench
