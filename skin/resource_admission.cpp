/*
 * Keeps the bytes held by skin buffers under a fixed limit. Bytes are reserved before a buffer is
 * created, and the resulting lease travels in the buffer's shared_ptr deleter, so the charge lasts
 * as long as the buffer is referenced. A refused reservation comes back as a null pointer, while a
 * failed allocation throws.
 */
#include "skin/resource_admission.h"

#include <stdexcept>

namespace Tesselink::Skin {

template struct AdmittedBufferDeleter<std::string>;
template struct AdmittedBufferDeleter<const std::string>;
template struct AdmittedBufferDeleter<std::vector<unsigned char>>;

ResourceReservation::~ResourceReservation() {
    if (admission) admission->release(bytes);
}

// Growing from 100 to 150 reserves just the missing 50; if that is refused, the lease keeps its
// 100. Shrinking cannot be refused.
bool ResourceReservation::resize(std::uint64_t new_bytes) {
    if (new_bytes > bytes) {
        auto extra = admission->reserve(new_bytes - bytes);
        if (!extra) return false;
        // Take over the extra lease's bytes so that only this lease gives them back.
        bytes += extra->bytes;
        extra->bytes = 0;
    } else if (new_bytes < bytes) {
        admission->release(bytes - new_bytes);
        bytes = new_bytes;
    }
    return true;
}

ResourceAdmission::ResourceAdmission(std::uint32_t limit) : limit_(limit) {
    if (limit == 0) throw std::invalid_argument("nonzero skin construction admission required");
}

// The admission must be owned by a shared_ptr, or shared_from_this throws, which happens before
// any bytes are charged.
std::shared_ptr<ResourceReservation> ResourceAdmission::reserve(std::uint64_t bytes) {
    auto self = shared_from_this();
    std::uint64_t current = used_.load();
    // The budget test and the update are one compare-and-swap, so concurrent
    // reservations can never together pass the limit.
    for (;;) {
        // Subtracting avoids wraparound: with limit 1000 and 900 used, a huge request could wrap
        // current + bytes to a small sum, but here it is compared with 100.
        if (bytes > limit_ - current) {
            refused_.fetch_add(1);
            return {};
        }
        if (used_.compare_exchange_weak(current, current + bytes)) break;
    }
    const std::uint64_t total = current + bytes;
    std::uint64_t seen = peak_.load();
    // A failed exchange reloads seen, so the loop ends once another thread has recorded a peak at
    // least as high.
    while (total > seen && !peak_.compare_exchange_weak(seen, total)) {
    }
    try {
        // Built with 0 bytes so that a failed control-block allocation, which
        // destroys the object, does not give the bytes back a second time.
        std::shared_ptr<ResourceReservation> lease(new ResourceReservation(std::move(self), 0));
        lease->bytes = bytes;
        return lease;
    } catch (...) {
        used_.fetch_sub(bytes);
        throw;
    }
}

std::shared_ptr<std::string> make_admitted_string(
    const std::shared_ptr<ResourceAdmission>& admission, std::uint64_t bytes) {
    std::shared_ptr<ResourceReservation> lease;
    if (admission) {
        lease = admission->reserve(bytes);
        if (!lease) return {};
    }
    return std::shared_ptr<std::string>(new std::string(),
                                        AdmittedBufferDeleter<std::string>{std::move(lease), {}});
}

std::shared_ptr<std::string> make_admitted_filled_string(
    const std::shared_ptr<ResourceAdmission>& admission, std::uint64_t bytes, char fill) {
    std::shared_ptr<ResourceReservation> lease;
    if (admission) {
        lease = admission->reserve(bytes);
        if (!lease) return {};
    }
    return std::shared_ptr<std::string>(new std::string(static_cast<std::size_t>(bytes), fill),
                                        AdmittedBufferDeleter<std::string>{std::move(lease), {}});
}

namespace {

// T must be the exact type the deleter was made with, hence the two calls below. A lease of 100
// covers a request for 80, not 120.
template <typename T>
bool already_paid(const std::shared_ptr<const std::string>& buffer,
                  const ResourceAdmission* admission, std::uint64_t bytes) {
    const auto* deleter = std::get_deleter<AdmittedBufferDeleter<T>>(buffer);
    return deleter != nullptr && deleter->reservation &&
           deleter->reservation->admission.get() == admission &&
           deleter->reservation->bytes >= bytes;
}

}  // namespace

std::shared_ptr<const std::string> admit_shared_buffer(
    std::shared_ptr<const std::string>&& buffer,
    const std::shared_ptr<ResourceAdmission>& admission, std::uint64_t bytes) {
    if (!buffer || !admission) return std::move(buffer);
    if (already_paid<std::string>(buffer, admission.get(), bytes) ||
        already_paid<const std::string>(buffer, admission.get(), bytes)) {
        return std::move(buffer);
    }
    auto lease = admission->reserve(bytes);
    // The caller's pointer has not been moved from yet, so it still holds the buffer after a
    // refusal.
    if (!lease) return {};
    // Read before the move below, which empties buffer. The string is not copied; its former owner
    // is kept in the new deleter.
    const std::string* object = buffer.get();
    return std::shared_ptr<const std::string>(
        object, AdmittedBufferDeleter<const std::string>{std::move(lease), std::move(buffer)});
}

}  // namespace Tesselink::Skin
