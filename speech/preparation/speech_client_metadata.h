#pragma once

// The three texts recognition requests carry about this client: its version, the
// application name and a JSON description of the device. The preparation captures
// them; the speech program's runtime provides them.

#include <string>

namespace Tesselink::Asr {

struct SpeechClientMetadata {
    std::string version;      // UTF-8
    std::string application;  // UTF-8
    std::string device;       // compact JSON object of seven string members
    bool operator==(const SpeechClientMetadata&) const = default;
};

class SpeechClientMetadataSource {
public:
    virtual ~SpeechClientMetadataSource() = default;
    // Any thread. Throws std::runtime_error when the description cannot be made.
    [[nodiscard]] virtual SpeechClientMetadata device_metadata() const = 0;
};

}  // namespace Tesselink::Asr
