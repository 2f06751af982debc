#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "skin/skin_request_checks.h"

// The host's side of the skin application exchange: an outside client writes
// "request.json" into ".skin-application-receipts" beside the configuration
// file; once a surface really shows the requested skin (or failed to), the
// host writes one receipt per surface beside it. Every refusal is silent.
namespace Tesselink::Linux {

struct NativeSkinApplication;

inline constexpr char kReceiptsDirectoryName[] = ".skin-application-receipts";
inline constexpr char kRequestFileName[] = "request.json";
inline constexpr char kReceiptsLockName[] = "metadata.lock";
// The temporaries of earlier hosts, swept at start.
inline constexpr char kReceiptTemporaryPrefix[] = ".native-receipt-";
inline constexpr char kReceiptMismatchError[] = "运行时加载内容与导入皮肤不一致";
inline constexpr std::int64_t kReceiptsLockStaleMs = 120000;
inline constexpr std::int64_t kReceiptsLockWaitMs = 100;
inline constexpr std::size_t kMaxReceiptBytes = 4096;
inline constexpr std::size_t kMaxReceiptErrorUnits = 512;

// One consumer's share of a live request; an empty nonce: nothing pending.
struct PendingSkinApplication {
    std::u16string nonce;
    std::u16string consumer;
    std::u16string guid;
    std::u16string hash;
    std::int64_t expires_at_ms = 0;
    bool persisted = false;
    std::u16string config_sha256;

    [[nodiscard]] PendingSkinApplicationView view() const;
};

// Slot 0 "candidate", slot 1 "toolbar".
using PendingSkinApplications = std::array<PendingSkinApplication, 2>;

// Immutable once built; used from the preparation worker thread. Allocation
// and path errors pass to the caller as exceptions.
class SkinApplicationReceipts {
public:
    // Touches no file.
    explicit SkinApplicationReceipts(std::string_view config_path);

    // The configuration path made absolute and lexically normal (links kept).
    [[nodiscard]] const std::string& config_path() const { return config_path_; }
    [[nodiscard]] const std::string& directory() const { return directory_; }
    [[nodiscard]] const std::string& request_path() const { return request_path_; }
    // SHA-256 of config_path as 64 lower-case hex digits: what a request must
    // carry as "config_sha256".
    [[nodiscard]] const std::u16string& scope() const { return scope_; }

    // The slots of the live request that ask for skin `guid` (and, when given,
    // `expected_hash`), both UTF-8; both empty when there is none.
    [[nodiscard]] PendingSkinApplications pending_applications(
        std::string_view guid, std::optional<std::string_view> expected_hash) const;

    // Removes the receipt temporaries a killed host left in the directory,
    // under the writers' lock; the client's own temporaries stay. The number
    // removed; 0 when the directory is missing, not private or locked. At start.
    std::size_t sweep_temporaries() const;

    // Success receipts for a complete application whose skin is the one asked
    // for. True when every pending consumer got its receipt.
    [[nodiscard]] bool write_success(const PendingSkinApplications& pending,
                                     const NativeSkinApplication& application) const;

    // Failure receipts. While `current` is set and false nothing is written;
    // the flag is released on return.
    [[nodiscard]] bool write_failure(const PendingSkinApplications& pending,
                                     std::string_view actual_guid, std::string_view actual_hash,
                                     std::string_view error,
                                     std::shared_ptr<std::atomic<bool>> current) const;

private:
    [[nodiscard]] bool write_receipts(const PendingSkinApplications& pending,
                                      std::string_view actual_guid, std::string_view actual_hash,
                                      bool success, std::string_view error,
                                      const NativeSkinApplication* application,
                                      const std::shared_ptr<std::atomic<bool>>& current) const;

    std::string config_path_;
    std::string directory_;
    std::string request_path_;
    std::u16string scope_;
};

}  // namespace Tesselink::Linux
