#pragma once

// The pieces of one requester exchange (owner_exchange.h): the requester's
// view of its own lease, the files it published, and the one delivery of its
// reply. Each lives on the exchange's thread only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/file_capture.h"
#include "dictionary/owner_exchange.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_request.h"

namespace Tesselink::Linux::UserDictionary {

// What must still hold for the exchange to count on its request: the caller
// wants to go on, the deadline is ahead, the data root and the lane are the
// same directories, "slot.lock" is the file read just after locking, and the
// account binding holds.
struct ExchangeLease {
    OwnerKeepGoing keep_going;
    std::chrono::steady_clock::time_point deadline{};
    std::filesystem::path data_root;  // canonical
    FileCapture::Stamp root_stamp;
    std::filesystem::path owner_dir;  // the lane directory
    FileCapture::Stamp owner_dir_stamp;
    PrivateCapture slot;  // "slot.lock" as read just after locking
    std::shared_ptr<const OwnerRequest> request;

    [[nodiscard]] bool held() const;
    // The same check on a copy of the lease, for publish_private_file.
    [[nodiscard]] std::function<bool()> write_guard() const;
};

// The files this exchange put into the lane. Destroying the record unlinks
// each file whose stamp was recorded and that is still that file (same device
// and inode); an unrecorded one is left alone.
struct PublishedFiles {
    std::filesystem::path request_path;
    std::filesystem::path receipt_path;
    FileCapture::Stamp request_stamp;  // recorded when exists is set
    FileCapture::Stamp receipt_stamp;  // recorded when exists is set

    PublishedFiles() = default;
    ~PublishedFiles();
    PublishedFiles(const PublishedFiles&) = delete;
    PublishedFiles& operator=(const PublishedFiles&) = delete;
};

// Delivers a reply at most once; an exception from the sink is dropped.
struct ReplyOnce {
    bool delivered = false;
    OwnerReplySink sink;

    void deliver(OwnerReply reply);
};

// Whether the exchange may replace the "request.json" it found (`present`, a
// capture of it whose stamp says it exists) while holding `slot`: only a
// well-formed request of this data root whose lease is not the slot this
// exchange holds, or whose lease names a process that is gone.
[[nodiscard]] bool may_replace_request(const PrivateCapture& present,
                                       const std::filesystem::path& data_root,
                                       const PrivateCapture& slot);

}  // namespace Tesselink::Linux::UserDictionary
