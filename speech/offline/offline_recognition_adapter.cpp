/*
 * Presents a provider session as a recognition session by passing each call straight to it and
 * turning its yes or no for an audio block into a submit code.
 */
#include "speech/offline/offline_recognition_adapter.h"

namespace Tesselink::Linux::Asr {
namespace {

// No state, lock or thread of its own: the provider session and its library decide.
class OfflineRecognitionAdapter final : public NativeRecognitionSession {
public:
    explicit OfflineRecognitionAdapter(std::unique_ptr<NativeOfflineSession> session)
        : session_(std::move(session)) {}

    void start() override { session_->start(); }
    bool append_audio(const char* data, std::size_t size) override {
        return session_->feed(data, size);
    }
    // Shares append_audio's path, so a block is fed once; a refused block is not kept here for
    // another try.
    int submit_audio(const char* data, std::size_t size) override {
        return append_audio(data, size) ? kSubmitAccepted : kSubmitRejected;
    }
    void finish() override { session_->finish(); }
    void cancel() override { session_->cancel(); }
    void join() override { session_->join(); }

private:
    std::unique_ptr<NativeOfflineSession> session_;
};

}  // namespace

std::shared_ptr<NativeRecognitionSession> make_offline_recognition_adapter(
    std::unique_ptr<NativeOfflineSession> session) {
    // Tested before the adapter is built, because its methods use session_ without looking for
    // null.
    if (!session) return nullptr;
    return std::make_shared<OfflineRecognitionAdapter>(std::move(session));
}

}  // namespace Tesselink::Linux::Asr
