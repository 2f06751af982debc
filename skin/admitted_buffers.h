#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "skin/resource_admission.h"

// Buffers a prepared skin fills or keeps, each paid for by a lease of `charge`
// bytes (what the caller will keep, not necessarily the buffer size). The lease
// goes back to the budget when the last shared owner lets go, on any thread.
// Empty when the budget refuses, and nothing is allocated then. Without an
// admission the buffer is unbudgeted.
namespace Tesselink::Skin {

[[nodiscard]] std::shared_ptr<std::string> make_admitted_string(
    const std::shared_ptr<ResourceAdmission>& admission, std::size_t charge, std::string_view text);

// `size` zero bytes.
[[nodiscard]] std::shared_ptr<std::vector<unsigned char>> make_admitted_bytes(
    const std::shared_ptr<ResourceAdmission>& admission, std::size_t charge, std::size_t size);

}  // namespace Tesselink::Skin
