#include "host/mode_resource_request.h"

namespace Tesselink::Linux {

std::optional<ModeResourceRequest::Record> ModeResourceRequest::pending() const {
    if (record_.sequence == 0) return std::nullopt;
    return record_;
}

void ModeResourceRequest::start(const Record& record) {
    record_ = record;
    prepared_.reset();
}

void ModeResourceRequest::drop() {
    record_.sequence = 0;
    record_.same_context = false;
    record_.full_refresh = false;
    prepared_.reset();
}

}  // namespace Tesselink::Linux
