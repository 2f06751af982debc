#include "host/host_cloud_candidates.h"

#include <utility>

namespace Tesselink::Linux {
namespace {

class HostCloudDriver final : public INativeCloudDriver {
public:
    HostCloudDriver(NativeCloudCandidates::QueryFactory make_query, std::function<void()> wake)
        : candidates_(std::move(make_query), std::move(wake)) {}

    // The runtime cancels only where it resets the engine's input itself or
    // allows no request, so the engine's cloud phrases are left alone here.
    void cancel(IInputEngine& engine) override { (void)candidates_.cancel(engine, false); }

    bool update(IInputEngine& engine, std::int64_t now_ns) override {
        return candidates_.update(engine, now_ns);
    }

    bool apply_results(IInputEngine& engine) override { return candidates_.apply_results(engine); }

    bool poll(IInputEngine& engine, std::int64_t now_ns) override {
        return candidates_.poll(engine, now_ns);
    }

    std::int32_t frame_state(std::int32_t code) override { return candidates_.frame_state(code); }

    std::optional<std::int64_t> armed_deadline() override {
        if (candidates_.state() != NativeCloudCandidates::armed) return std::nullopt;
        return candidates_.deadline();
    }

private:
    NativeCloudCandidates candidates_;
};

}  // namespace

std::unique_ptr<INativeCloudDriver> make_host_cloud_driver(
    NativeCloudCandidates::QueryFactory make_query, std::function<void()> wake) {
    return std::make_unique<HostCloudDriver>(std::move(make_query), std::move(wake));
}

}  // namespace Tesselink::Linux
