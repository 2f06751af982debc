#pragma once

// The real runtime over the real engine, its lines carried by the line server, with
// the fcitx5 test peer as the front end. Everything runs on the test thread inside
// the server's loop; the runtime's clock is the test's.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/native_line_server.h"
#include "common/runtime_endpoint.h"
#include "engine/native_host_engine.h"
#include "host/native_host_runtime.h"
#include "host/tests/health_test_loop.h"
#include "tests/peers/front_end_peer_process.h"
#include "tests/support/test_dictionary_dir.h"

namespace Tesselink::Linux::Testing {

class FrontEndRuntimeFixture : public ::testing::Test {
public:
    static constexpr Id128 kHostGeneration{0x1234, 0x5678};
    static inline const std::string kGenerationText = "00000000000012340000000000005678";
    static inline const std::string kToken = "0123456789abcdef00000000000000ff";

protected:
    explicit FrontEndRuntimeFixture(std::string_view endpoint)
        : endpoint_(endpoint),
          server{NativeLineServer::Options{endpoint_, "", 0x20004, 256, 0, true}} {}

    void SetUp() override {
        ASSERT_TRUE(server.start());
        input_engine::ZyNativeResources resources;
        resources.dictionary_directory = dictionaries.path();
        Engine::NativeHostEngine engine = make_native_engine_session(std::move(resources), {});
        ASSERT_TRUE(engine.engine->initialize());
        NativeHostRuntime::Options options;
        options.steady_now = [this] { return clock_ns; };
        runtime = std::make_unique<NativeHostRuntime>(
            std::move(engine), kHostGeneration, Id128{0, 7},
            [this](std::u16string_view line) { return server.send(line); }, std::move(options));
    }

    // Starts the front end: it says hello, binds and activates `context_text` and
    // confirms the panel target there.
    void start_front_end(const std::string& context_text) {
        const auto path = runtime_endpoint_path(endpoint_);
        ASSERT_TRUE(path);
        peer = std::make_unique<Peers::FrontEndPeerProcess>(
            TESSELINK_FCITX5_PEER_EXECUTABLE,
            std::vector<std::string>{
                "--socket", *path, "send NATIVE_HELLO:1:" + kToken,
                "send INPUT_CONTEXT:" + context_text, "send IME_ACTIVATED:1",
                "send NATIVE_PANEL_TARGET:" + context_text + ":" + kGenerationText + ":1"});
        ASSERT_TRUE(peer->started());
    }

    std::uint64_t now_ms() const { return static_cast<std::uint64_t>(clock_ns / 1'000'000); }

private:
    std::string endpoint_;

protected:
    ScopedRuntimeDirectory runtime_directory;
    ZyTest::TestDictionaryDir dictionaries;
    NativeLineServer server;
    std::unique_ptr<NativeHostRuntime> runtime;
    std::unique_ptr<Peers::FrontEndPeerProcess> peer;
    std::int64_t clock_ns = 5'000'000'000;
};

}  // namespace Tesselink::Linux::Testing
