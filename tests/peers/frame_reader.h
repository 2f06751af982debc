#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Peers {

// Splits the byte stream of a line-server connection into lines, with the
// codec the host uses. Priority frames are accepted: the host sends them only
// when priority mode is on.
class FrameReader {
public:
    enum class Status {
        line,       // a whole line was taken
        need_more,  // no whole frame buffered yet
        broken,     // invalid header or payload; the stream cannot go on
    };

    void append(std::string_view bytes) { buffer_.append(bytes); }
    // Takes the next line into `line` when the status is `line`.
    [[nodiscard]] Status next(std::u16string& line);
    // Bytes of an incomplete frame still buffered.
    [[nodiscard]] std::size_t buffered() const { return buffer_.size(); }

private:
    std::string buffer_;
};

}  // namespace Tesselink::Peers
