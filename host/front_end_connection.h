#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/hex128.h"

namespace Tesselink::Linux {

// One front end's connection as the handshake leaves it: the client token its hello
// named, the capabilities it announced and when it last sent a line. Loop thread only.
class FrontEndConnection {
public:
    enum class Capability : std::uint8_t {
        typed_commit_20k,      // commits up to 60000 bytes in the large forms
        ordered_panel_keys,    // panel keys the front end acknowledges in order
        candidate_mode,        // the candidate window's alternative mode
        candidate_letters,     // letter-labelled candidates
        candidate_correction,  // corrected candidates marked
    };

    // A capability line ("NATIVE_CAPS:" + capability + token) understood: what it names
    // and the acknowledgement to send, empty for the capabilities taken silently.
    struct Announcement {
        Capability capability = Capability::typed_commit_20k;
        std::u16string acknowledgement;
    };

    // "NATIVE_READY:1:<generation>:<instance>:<token>" for a well-formed
    // "NATIVE_HELLO:1:<token>" line of a non-zero token, which the connection keeps;
    // empty for any other line, keeping nothing.
    [[nodiscard]] std::optional<std::u16string> hello(std::u16string_view line,
                                                      Id128 host_generation,
                                                      Id128 host_instance_id);
    // The ready line was sent (or not): the connection is ready from now on.
    void set_ready(bool ready) { ready_ = ready; }

    // The text after "NATIVE_CAPS:"; empty unless it names a capability and this
    // connection's token, exactly.
    [[nodiscard]] std::optional<Announcement> announcement(std::u16string_view rest) const;
    void grant(Capability capability);

    // Back to a connection that has not said hello; the last line time stays.
    void reset();
    void saw_line(std::int64_t now_ns) { last_line_ns_ = now_ns; }

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] bool has(Capability capability) const;
    [[nodiscard]] const std::u16string& token() const { return token_; }
    [[nodiscard]] std::int64_t last_line_ns() const { return last_line_ns_; }

private:
    bool ready_ = false;
    std::u16string token_;
    std::uint8_t capabilities_ = 0;  // a bit per Capability
    std::int64_t last_line_ns_ = 0;
};

}  // namespace Tesselink::Linux
