/*
 * Adapts the preparation front to the role's IRolePreparation interface. Results from the front
 * pass through a small lambda that turns them into what the role asked for: the full result for
 * capture, only settings or nothing for prepare. The factory function at the end hides the class
 * behind the interface.
 */
#include "speech/native_role_preparation.h"

#include <utility>

#include "speech/preparation/default_native_session_preparation.h"
#include "speech/runtime/native_speech_paths.h"

namespace Tesselink::Linux::Asr {
namespace {

class NativeRolePreparation final : public IRolePreparation {
public:
    NativeRolePreparation(const NativeSpeechPaths& paths,
                          std::shared_ptr<Tesselink::Asr::SpeechClientMetadataSource> metadata,
                          PreparationCallbacks callbacks)
        : round_settings_(std::move(callbacks.round_settings)),
          front_(
              NativePreparationPaths{paths.preferences_file, paths.program_directory,
                                     paths.hotword_cache_directory, paths.offline_model_directory,
                                     paths.service_configuration_file},
              std::move(metadata),
              NativePreparationMailbox{std::move(callbacks.post), std::move(callbacks.changed)}) {}

    bool capture(std::function<void(const NativeSpeechPreparationResult&)> done) override {
        // An empty receiver is refused before the front is touched, because calling it later would
        // throw std::bad_function_call.
        if (!done) return false;
        return front_.capture(
            [done = std::move(done)](NativeSpeechPreparationResult result) { done(result); });
    }

    void prepare(const OfflineSnapshot& snapshot, const OfflineSettings& settings,
                 Tesselink::Asr::InteractionExchange lane,
                 std::function<void(std::optional<OfflineSettings>)> done) override {
        if (!done) return;
        // The lambda holds its own copy of round_settings_ instead of this, so handling the answer
        // does not depend on the adapter still being alive.
        front_.prepare(snapshot, settings, std::move(lane),
                       [done = std::move(done),
                        round_settings = round_settings_](NativeSpeechPreparationResult result) {
                           // A result without a session reaches the role as an empty optional.
                           if (!result.session) {
                               done(std::nullopt);
                               return;
                           }
                           // When round_settings is set, it derives the settings from the whole
                           // session. Otherwise the session's own settings are moved out, which
                           // hurts nobody because result was passed by value.
                           done(round_settings ? round_settings(*result.session)
                                               : std::move(result.session->settings));
                       });
    }

private:
    const std::function<OfflineSettings(const NativePreparedSpeechSession&)> round_settings_;
    DefaultNativeSessionPreparation front_;
};

}  // namespace

std::shared_ptr<IRolePreparation> make_native_role_preparation(
    const NativeSpeechPaths& paths,
    std::shared_ptr<Tesselink::Asr::SpeechClientMetadataSource> metadata,
    PreparationCallbacks callbacks) {
    return std::make_shared<NativeRolePreparation>(paths, std::move(metadata),
                                                   std::move(callbacks));
}

}  // namespace Tesselink::Linux::Asr
