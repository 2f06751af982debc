#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/native_revision.h"
#include "skin/native_skin_source_records.h"

namespace Tesselink::Linux {

struct PreparedNativeSkinGeneration;

// The surface a role expects to be presented on.
struct NativeExpectedSurface {
    std::array<std::uint64_t, 3> key{};
    std::uint8_t key_byte = 0;
};

// The surface a role was actually presented on. The skin controller decides
// what each value stands for; the receipts only compare them.
struct NativePresentedSurface {
    std::array<std::uint64_t, 3> key{};
    std::uint8_t key_byte = 0;
    const void* handle = nullptr;
    const PreparedNativeSkinGeneration* owner = nullptr;
    std::array<std::uint64_t, 2> first_pair{};
    std::array<std::uint64_t, 2> second_pair{};
    NativeRevision revision;
    bool flag = false;
    const char* label = nullptr;  // NUL-terminated
};

struct NativeSkinApplicationRole {
    NativeSkinDisplayIdentity display_identity;
    NativeExpectedSurface expected_surface;
    NativePresentedSurface presented;
};

// One applied generation, as the skin controller reports it to the skin
// source. The flags are shared with other threads.
struct NativeSkinApplication {
    std::shared_ptr<const PreparedNativeSkinGeneration> generation;
    std::string skin_digest;  // UTF-8
    NativeSkinApplicationRole candidate;
    NativeSkinApplicationRole toolbar;
    std::string actual_guid;  // UTF-8, what is really shown
    std::string actual_hash;
    std::shared_ptr<std::atomic<bool>> shown;          // must be set and true
    std::shared_ptr<std::atomic<bool>> capture_token;  // when set, must be true

    // Both surfaces really show this generation on the outputs they were
    // prepared for, and nothing made the capture stale since.
    [[nodiscard]] bool complete() const;
};

}  // namespace Tesselink::Linux
