#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/hex128.h"
#include "host/resend_schedule.h"

namespace Tesselink::Linux {

// Ids of the next commit, made before the engine gives up its composition so that a
// random source failure leaves the composition in place.
struct CommitIds {
    Id128 composition;
    Id128 commit;
    Id128 request;
};

// The one commit request that may be outstanding: its line, the revision counter that
// numbers requests for the whole life of the host, the resend schedule (every 80 ms,
// at most 11 times, within 0.9 s of the first delivery) and the ids reserved for the
// next request. Loop thread only.
class CommitStager {
public:
    static constexpr int kMaxResends = 11;
    using Due = ResendSchedule::Due;

    [[nodiscard]] bool pending() const { return !line_.empty(); }
    // The pending request line; empty when none.
    [[nodiscard]] const std::string& line() const { return line_; }

    // The revision the next request carries; empty when the counter is spent.
    [[nodiscard]] std::optional<std::uint64_t> next_revision() const;
    // Makes `line`, a request of next_revision(), the pending one. False, changing
    // nothing, while one is pending, for an empty line or a spent counter.
    [[nodiscard]] bool stage(std::string line);

    // The pending line was first delivered at `now_ns`: resends are counted from here.
    void delivered(std::int64_t now_ns);
    [[nodiscard]] std::optional<std::int64_t> next_resend_ns() const;
    [[nodiscard]] Due due(std::int64_t now_ns);

    // Acknowledged or dropped: nothing is pending. The counter stays.
    void clear() { line_.clear(); }

    void reserve(const CommitIds& ids) { reserved_ = ids; }
    void drop_reserved() { reserved_.reset(); }
    // The reserved ids, which serve one request only.
    [[nodiscard]] std::optional<CommitIds> take_reserved();

private:
    std::string line_;
    std::uint64_t revision_ = 0;
    ResendSchedule resends_{kMaxResends};
    std::optional<CommitIds> reserved_;
};

}  // namespace Tesselink::Linux
