#pragma once

// The outside client of the skin application exchange, as a program selecting
// a skin would be: it writes "request.json" into the receipts directory beside
// a configuration file and reads the host's receipts back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tesselink::Peers {

struct ClientSkinRequest {
    std::string nonce;  // empty: a fresh random one
    std::string guid;
    std::string hash;
    bool persisted = true;
    std::int64_t expires_at_ms = 0;  // 0: now + lifetime_ms
    std::uint32_t lifetime_ms = 30000;
    std::vector<std::string> consumers = {"candidate", "toolbar"};
};

// A receipt as the client reads it; the texts in UTF-8.
struct SkinReceipt {
    double version = 0;
    std::string nonce;
    std::string config_sha256;
    std::string consumer;
    std::string actual_guid;
    std::string actual_hash;
    std::string error;
    bool success = false;
    bool success_present = false;
};

class SkinReceiptClient {
public:
    // `config_path` is the host's configuration file; the scope is computed
    // from its absolute, lexically normal form, as the host computes it.
    explicit SkinReceiptClient(std::string_view config_path);

    [[nodiscard]] const std::string& directory() const { return directory_; }
    [[nodiscard]] const std::string& scope() const { return scope_; }

    // Makes the receipts directory with mode 0700 when it is missing.
    [[nodiscard]] bool prepare_directory() const;

    // The request object of `wanted` (nonce filled in); tests edit it before
    // writing it to make requests the host must refuse.
    [[nodiscard]] nlohmann::json request(ClientSkinRequest& wanted) const;

    // Replaces "request.json" atomically (temporary file, fsync, rename),
    // holding "metadata.lock" when `under_lock`. The nonce written, or empty.
    [[nodiscard]] std::string write_request(ClientSkinRequest wanted,
                                            bool under_lock = false) const;
    [[nodiscard]] bool write_request_bytes(std::string_view bytes, bool under_lock = false) const;

    // The receipt of `nonce` for `consumer`; none when missing or not JSON.
    [[nodiscard]] std::optional<SkinReceipt> read_receipt(std::string_view nonce,
                                                          std::string_view consumer) const;

    // 0 no usable receipt yet, 1 failure or another skin, 2 confirmed.
    [[nodiscard]] std::int32_t outcome(const ClientSkinRequest& wanted,
                                       std::string_view consumer) const;
    // Every consumer of `wanted` confirmed.
    [[nodiscard]] bool all_confirmed(const ClientSkinRequest& wanted) const;

    // Waits (polling every 5 ms) until every consumer of `wanted` has a usable
    // receipt or `timeout_ms` ran out; the outcomes in consumer order.
    [[nodiscard]] std::vector<std::int32_t> wait_for_outcomes(const ClientSkinRequest& wanted,
                                                              std::int64_t timeout_ms) const;

private:
    std::string directory_;
    std::string scope_;
};

[[nodiscard]] std::string random_nonce();
[[nodiscard]] std::int64_t wall_clock_ms();

}  // namespace Tesselink::Peers
