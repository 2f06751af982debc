#include "skin/admitted_buffers.h"

namespace Tesselink::Skin {

namespace {

std::shared_ptr<ResourceReservation> lease_for(const std::shared_ptr<ResourceAdmission>& admission,
                                               std::size_t charge, bool& refused) {
    refused = false;
    if (!admission) return {};
    auto lease = admission->reserve(charge);
    refused = !lease;
    return lease;
}

// The buffer is owned by the unique_ptr until the shared owner exists; should
// making the control block throw, shared_ptr runs the deleter on the buffer, so
// the lease is dropped with it and nothing stays charged.
template <typename T>
std::shared_ptr<T> share(std::unique_ptr<T> buffer, std::shared_ptr<ResourceReservation> lease) {
    return std::shared_ptr<T>(buffer.release(), AdmittedBufferDeleter<T>{std::move(lease), {}});
}

}  // namespace

std::shared_ptr<std::string> make_admitted_string(
    const std::shared_ptr<ResourceAdmission>& admission, std::size_t charge,
    std::string_view text) {
    bool refused = false;
    auto lease = lease_for(admission, charge, refused);
    if (refused) return {};
    return share(std::make_unique<std::string>(text), std::move(lease));
}

std::shared_ptr<std::vector<unsigned char>> make_admitted_bytes(
    const std::shared_ptr<ResourceAdmission>& admission, std::size_t charge, std::size_t size) {
    bool refused = false;
    auto lease = lease_for(admission, charge, refused);
    if (refused) return {};
    return share(std::make_unique<std::vector<unsigned char>>(size), std::move(lease));
}

}  // namespace Tesselink::Skin
