#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Tesselink::Skin {

// One entry of a theme ZIP: views into the ZIP bytes.
struct ZipEntry {
    std::string_view name;      // without one leading UTF-8 byte-order mark
    std::string_view raw_name;  // as stored in the central directory
    std::string_view data;
};

// Why read_theme_zip refused a file. Codes:
//   1 no output vector                 2 size below 22 bytes or above the limit
//   3 end record missing, commented or multi-disk
//   4 entry count outside 3..1024, or the directory not ending at the end record
//   5 central record cut short or with a wrong signature
//   6 compressed, encrypted, flagged, size-mismatched, other-disk, symbolic-link entry, or a
//     record past the end
//   7 name not UTF-8, unsafe or repeated  8 local header missing or disagreeing
//   9 local name differs, or data reaching into the central directory
//  10 entries overlap                    11 entries larger than the limit in total
//  12 checksum mismatch (raw_name names the entry)
//  13 central directory longer than its records
struct ZipError {
    std::uint32_t code = 0;
    std::string_view raw_name;
};

// Reads the narrow ZIP form of theme archives: stored entries only, no
// encryption, comment, ZIP64 or second disk, local headers that agree with the
// central directory, no overlapping data, safe UTF-8 names. Nothing is copied:
// entries view `bytes`, in central-directory order. `entries` is cleared first
// and left empty on failure; `error` may be null.
[[nodiscard]] bool read_theme_zip(std::size_t size, const char* bytes,
                                  std::vector<ZipEntry>* entries, ZipError* error,
                                  std::uint64_t limit);

// Well-formed UTF-8: no overlong forms, surrogates, values above U+10FFFF,
// truncated sequences or stray continuation bytes.
[[nodiscard]] bool is_well_formed_utf8(std::size_t size, const char* bytes);

// A relative entry path: not empty, no leading "/", no backslash or zero byte,
// no ".." component. Empty and "." components are allowed.
[[nodiscard]] bool is_safe_entry_path(std::size_t size, const char* bytes);

}  // namespace Tesselink::Skin
