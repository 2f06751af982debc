#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "skin/archive.h"
#include "skin/resource_admission.h"

namespace Tesselink::Skin {

// Texts shown to the user when a skin file is refused.
inline constexpr char kSkinFileTooShort[] = "皮肤文件过短";
inline constexpr char kSkinFileTooLarge[] = "皮肤压缩包大小超出安全上限";
inline constexpr char kSkinOverBudget[] = "皮肤构造资源超出预算";
inline constexpr char kSkinBadSignature[] = "无效皮肤签名";
inline constexpr char kSkinInflatedTooLarge[] = "皮肤解压大小超出安全上限";
inline constexpr char kSkinInflateFailed[] = "zlib 解压失败";
inline constexpr char kSkinIndexTooLong[] = "解压后长度不足以容纳资源索引";

inline constexpr std::uint32_t kNativeSkinMagic = 0x0815B506;
inline constexpr std::size_t kNativeHeaderSize = 656;
inline constexpr std::uint64_t kSkinFileLimit = 0x8000000;       // 128 MiB
inline constexpr std::uint64_t kSkinInflatedLimit = 0x10000000;  // 256 MiB

// Admits one skin file: a theme ZIP (it begins with "PK\3\4"; `appearance` 0
// light, 1 dark picks its variant) or a native container. The file buffer is
// paid for by `admission` in place (never copied); an empty admission admits
// unbudgeted. On failure: no archive, every lease taken is given back, and one
// text is moved into *error when error is not null. Any thread; never throws.
[[nodiscard]] std::optional<Archive> admit_skin_file(std::shared_ptr<const std::string> file,
                                                     int appearance, std::string* error,
                                                     std::shared_ptr<ResourceAdmission> admission);

// admit_skin_file of bytes the program carries, unbudgeted.
[[nodiscard]] std::optional<Archive> admit_skin_bytes(std::string bytes, int appearance,
                                                      std::string* error);

// A fixed-width header text in ASCII, UTF-16 (either order, by byte-order mark),
// UTF-8, GBK or Latin-1, trimmed of white space. `prefer_wide` tries the two-byte
// reading before the single-byte ones.
[[nodiscard]] std::u16string decode_legacy_text(std::size_t length, const unsigned char* bytes,
                                                bool prefer_wide);

// The header text at file offset start + 16, at most `width` bytes, as UTF-8;
// empty when it does not decode. Throws std::out_of_range past the end of `file`.
[[nodiscard]] std::string read_header_text(const std::string& file, std::size_t start,
                                           std::size_t width);

// Inflates one zlib stream into a buffer whose lease always equals its capacity,
// refusing more than `limit` bytes of output (256 MiB at most). Bytes after the
// stream are ignored.
[[nodiscard]] std::optional<std::shared_ptr<std::string>> inflate_bounded(
    std::uint32_t compressed_length, const unsigned char* compressed, std::string* error,
    const std::shared_ptr<ResourceAdmission>& admission, std::uint64_t limit = kSkinInflatedLimit);

}  // namespace Tesselink::Skin
