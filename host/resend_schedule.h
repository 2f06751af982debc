#pragma once

#include <cstdint>
#include <limits>

namespace Tesselink::Linux {

// When a line the front end must acknowledge goes out again: every 80 ms after its
// first delivery, within 0.9 s of it and at most `max_resends` times.
class ResendSchedule {
public:
    static constexpr std::int64_t kIntervalNs = 80'000'000;
    static constexpr std::int64_t kWindowNs = 899'999'999;

    enum class Due : std::uint8_t {
        none,     // nothing to send now
        resend,   // send the line again; the next resend is scheduled
        expired,  // unacknowledged too long or too often: the front end is gone
    };

    explicit ResendSchedule(int max_resends = std::numeric_limits<int>::max())
        : max_resends_(max_resends) {}

    void start(std::int64_t now_ns) {
        first_ns_ = now_ns;
        next_ns_ = now_ns + kIntervalNs;
        resends_ = 0;
    }
    [[nodiscard]] std::int64_t next_ns() const { return next_ns_; }
    [[nodiscard]] Due due(std::int64_t now_ns) {
        if (now_ns < next_ns_) return Due::none;
        if (now_ns - first_ns_ > kWindowNs) return Due::expired;
        if (resends_ >= max_resends_) return Due::expired;
        ++resends_;
        next_ns_ = now_ns + kIntervalNs;
        return Due::resend;
    }

private:
    int max_resends_;
    std::int64_t first_ns_ = 0;
    std::int64_t next_ns_ = 0;
    int resends_ = 0;
};

}  // namespace Tesselink::Linux
