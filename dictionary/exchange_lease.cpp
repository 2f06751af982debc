#include "dictionary/exchange_lease.h"

namespace Tesselink::Linux::UserDictionary {

bool ExchangeLease::held() const {
    return false;
}

std::function<bool()> ExchangeLease::write_guard() const {
    return [lease = *this] { return lease.held(); };
}

PublishedFiles::~PublishedFiles() = default;

void ReplyOnce::deliver(OwnerReply reply) {
    if (delivered) return;
    delivered = true;
    if (!sink) return;
    try {
        sink(std::move(reply));
    } catch (const std::exception&) {
    }
}

bool may_replace_request(const PrivateCapture&, const std::filesystem::path&,
                         const PrivateCapture&) {
    return false;
}

}  // namespace Tesselink::Linux::UserDictionary
