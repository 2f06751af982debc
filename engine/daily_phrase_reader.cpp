#include "engine/daily_phrase_reader.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace Tesselink::DailyPhraseIpc {

struct CandidateReader::Impl {
    std::string data_root;
    std::function<void()> changed;
    int cancel_fd = -1;
    std::atomic<std::shared_ptr<const DailyPhrase::CandidateIndex>> current;
};

CandidateReader::CandidateReader(std::string data_root, std::function<void()> changed)
    : impl_(std::make_unique<Impl>()) {
    impl_->data_root = std::move(data_root);
    impl_->changed = std::move(changed);
    impl_->cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->cancel_fd < 0)
        throw std::system_error(errno, std::generic_category(),
                                "DailyPhrase cancellation descriptor");
}

CandidateReader::~CandidateReader() {
    if (impl_->cancel_fd >= 0) ::close(impl_->cancel_fd);
}

std::shared_ptr<const DailyPhrase::CandidateIndex> CandidateReader::index() const {
    return impl_->current.load();
}

}  // namespace Tesselink::DailyPhraseIpc
