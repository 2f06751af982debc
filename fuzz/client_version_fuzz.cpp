#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "speech/online/handshake_cipher.h"

// Any version text gives a number, and a number other than 0 is written in the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view version(reinterpret_cast<const char*>(data), size);
    const int number = Tesselink::Linux::Asr::client_build_number(version);
    if (number != 0) {
        std::string digits = std::to_string(number);
        if (digits.front() == '-') digits.erase(0, 1);
        if (version.find(digits) == std::string_view::npos) std::abort();
    }
    return 0;
}
