#pragma once

// Compiling a skin's motion descriptor ("tesselink.skin-motion" versions 1 to 4)
// into its Definition. All or nothing: the first rule a descriptor breaks ends
// the compile with one fixed message. Any thread; the ports run on the caller's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "motion/core/motion_definition.h"

namespace Tesselink::Motion {

inline constexpr std::size_t kMaxDescriptorBytes = 524288;

// The definition of `root`, or null with the message in *error (when given; left
// untouched on success). A port's exception passes to the caller.
[[nodiscard]] std::shared_ptr<const Definition> compile(const nlohmann::json& root,
                                                        const ResourcePorts& ports,
                                                        std::string* error);

// The same from descriptor text of 1 … kMaxDescriptorBytes bytes; text that is
// not a JSON object compiles as an empty object.
[[nodiscard]] std::shared_ptr<const Definition> compile_text(std::size_t size, const char* text,
                                                             const ResourcePorts& ports,
                                                             std::string* error);

// 1 to 64 bytes, a lower-case letter then lower-case letters, digits or "_"; one
// final line feed is neither counted nor checked.
[[nodiscard]] bool valid_id(std::string_view text);

// The length of UTF-8 text in UTF-16 units, counted from the lead bytes.
[[nodiscard]] std::size_t utf16_length(std::string_view text);

// The passes compile runs after the states; each fills its part of `definition`
// or writes one message and gives false.
[[nodiscard]] bool compile_clips(double version, const nlohmann::json& root,
                                 const ResourcePorts& ports, Definition& definition,
                                 std::string* error);
[[nodiscard]] bool compile_layers(double version, const nlohmann::json& root,
                                  Definition& definition, std::string* error);

// The 128-byte header of a plain atlas or mask: "TesselinkAtlas1", a zero byte,
// then 0xFF.
[[nodiscard]] std::string atlas_header();
// Whether a 26-byte PNG head is an 8-bit IHDR of width × height, greyscale unless
// any colour type is allowed.
[[nodiscard]] bool png_head_matches(std::string_view head, std::uint32_t width,
                                    std::uint32_t height, bool any_colour);
// Hexadecimal digits to bytes, paired from the end; other characters skipped.
[[nodiscard]] std::string decode_hex(std::string_view text);

}  // namespace Tesselink::Motion
