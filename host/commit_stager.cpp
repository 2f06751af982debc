#include "host/commit_stager.h"

#include <limits>
#include <utility>

namespace Tesselink::Linux {

std::optional<std::uint64_t> CommitStager::next_revision() const {
    if (revision_ == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return revision_ + 1;
}

bool CommitStager::stage(std::string line) {
    if (pending() || line.empty() || !next_revision()) return false;
    ++revision_;
    line_ = std::move(line);
    return true;
}

void CommitStager::delivered(std::int64_t now_ns) {
    resends_.start(now_ns);
}

std::optional<std::int64_t> CommitStager::next_resend_ns() const {
    if (!pending()) return std::nullopt;
    return resends_.next_ns();
}

CommitStager::Due CommitStager::due(std::int64_t now_ns) {
    if (!pending()) return Due::none;
    return resends_.due(now_ns);
}

std::optional<CommitIds> CommitStager::take_reserved() {
    return std::exchange(reserved_, std::nullopt);
}

}  // namespace Tesselink::Linux
