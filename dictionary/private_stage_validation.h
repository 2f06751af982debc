#pragma once

// The last step of staging: a flushed stage directory proved private, sane in
// size and still exactly what staging exported, turned into the handle the
// engine switches to. Every descriptor opened on the way is kept by the
// handle, so the validated objects stay the ones the engine opens.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/file_capture.h"
#include "dictionary/dictionary_records.h"
#include "dictionary/owner_records.h"
#include "dictionary/user_dictionary_readers.h"
#include "dictionary/user_dictionary_types.h"

namespace Tesselink::Linux::UserDictionary {

// One file descriptor in a box of its own; -1 when empty. Destroying the box
// closes a descriptor that is not negative.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd = -1) : fd_(fd) {}
    ~OwnedDescriptor();
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_ = -1;
};

// What staging last read from one staged file: the file's stamp through that
// whole read, and the text it gave (none when it gave no entries) by size
// and digest.
struct StagedReadBack {
    std::int32_t type = 0;
    FileCapture::Stamp stamp;
    bool has_text = false;
    std::size_t text_size = 0;
    std::size_t text_digest = 0;
};

// The read-back of `type` whose text is `text` (none for no entries).
[[nodiscard]] StagedReadBack staged_read_back(std::int32_t type, const FileCapture::Stamp& stamp,
                                              const std::string* text);

// The handle over `stage_dir` and its `staged` files when every file is a
// private, single-link, non-empty regular file inside the stage, the files
// together hold at most 64 MiB, and each reads back to its type's text of
// `exported` (or to nothing when no text was exported for it). A file still
// at the stamp of its entry in `read_backs` is not read again: that entry's
// text stands for it. Empty on failure, with `detail` holding the reason;
// emptied on success.
[[nodiscard]] std::shared_ptr<NativeUserDictionaryPrepared> validate_private_stage(
    const std::filesystem::path& stage_dir, const std::vector<UserDictionaryFile>& staged,
    const std::vector<OwnerEntry>& exported, const KeepGoing& keep_going, std::string& detail,
    const std::vector<StagedReadBack>& read_backs = {});

}  // namespace Tesselink::Linux::UserDictionary
