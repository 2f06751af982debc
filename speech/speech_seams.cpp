#include "speech/speech_seams.h"

#include <utility>

namespace Tesselink::Linux::Asr {
namespace {

class StandInOfflineSession final : public IRoleOfflineSession {
public:
    std::uint64_t begin(OfflineSettings) override { return 0; }
    void finish(std::uint64_t) override {}
    void cancel(std::uint64_t) override {}
    bool capturing(std::uint64_t) override { return false; }
    void invalidate_preparations() override {}
    void revalidate() override {}
    bool prepare_offline(OfflineSettings,
                         std::function<void(const OfflinePreparationResult&)>) override {
        return false;
    }
    bool release_idle_resources(std::function<void(bool)>) override { return false; }
};

class StandInPreparation final : public IRolePreparation {
public:
    explicit StandInPreparation(OwnerPost post) : post_(std::move(post)) {}

    bool capture(std::function<void(const NativeSpeechPreparationResult&)> done) override {
        if (!done || !post_) return false;
        return post_([done = std::move(done)] {
            NativeSpeechPreparationResult result;
            // Offline only: no online factory, so nothing leaves the machine.
            result.session.emplace();
            result.session->snapshot = std::make_shared<NativePreparationSnapshot>();
            done(result);
        });
    }
    void prepare(const OfflineSnapshot&, const OfflineSettings&,
                 Tesselink::Asr::InteractionExchange,
                 std::function<void(std::optional<OfflineSettings>)>) override {}

private:
    OwnerPost post_;
};

class StandInCapsule final : public IRoleCapsule {
public:
    bool present(Tesselink::Asr::SpeechPresentation) override { return true; }
    bool dismiss() override { return true; }
    bool request_refresh() override { return true; }
    bool copy(const std::u16string&) override { return false; }
    bool holds_clipboard() override { return false; }
    std::optional<std::int64_t> io_deadline() override { return std::nullopt; }
    void expire_io(std::int64_t) override {}
};

}  // namespace

SpeechComponents stand_in_speech_components() {
    SpeechComponents components;
    components.offline_session = [](OfflineSessionPorts) {
        return std::make_unique<StandInOfflineSession>();
    };
    components.preparation = [](const NativeSpeechPaths&,
                                std::shared_ptr<Tesselink::Asr::SpeechClientMetadataSource>,
                                PreparationCallbacks callbacks) {
        return std::make_shared<StandInPreparation>(std::move(callbacks.post));
    };
    components.capsule = [](const std::filesystem::path&, const std::filesystem::path&,
                            CapsulePorts) { return std::make_shared<StandInCapsule>(); };
    return components;
}

}  // namespace Tesselink::Linux::Asr
