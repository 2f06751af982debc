#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace Tesselink::Peers {

// Drives the X client double (x_client_double.cpp) on DISPLAY: one command
// line in, one answer line out. Ended with the object.
class XClientDouble {
public:
    XClientDouble() = default;
    ~XClientDouble();
    XClientDouble(const XClientDouble&) = delete;
    XClientDouble& operator=(const XClientDouble&) = delete;

    // Starts `program` and waits for its "ready"; false when it did not come.
    [[nodiscard]] bool start(const std::string& program);
    // The answer to `line`; none when the double is gone or took 20 s.
    std::optional<std::string> command(const std::string& line);

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

}  // namespace Tesselink::Peers
