#pragma once

// Checks the device-identity and client-metadata tests share.

#include <exception>
#include <regex>
#include <string>

namespace Tesselink::Linux::Asr::Testing {

// A random (version 4) UUID in its 36-character lower-case form.
inline bool is_device_id(const std::string& text) {
    static const std::regex form(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, form);
}

// The error text of `body`, or "" when it did not throw.
template <typename Body>
std::string failure_of(Body&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

}  // namespace Tesselink::Linux::Asr::Testing
