#include "dictionary/private_stage_validation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "common/file_capture.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/synced_text.h"

namespace Tesselink::Linux::UserDictionary {

using DictionaryStorage::open_retrying;

OwnedDescriptor::~OwnedDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

namespace {

// The stage directory's box first, then one per accepted file.
struct PreparedResources {
    std::vector<std::unique_ptr<OwnedDescriptor>> descriptors;
};

bool private_to_us(const struct stat& status) {
    return status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// The same object, unchanged, both through the descriptor and by path.
bool unchanged(int fd, const std::filesystem::path& path, const FileCapture::Stamp& first) {
    struct stat again {};
    return ::fstat(fd, &again) == 0 && FileCapture::Stamp::from_stat(again) == first &&
           FileCapture::stamp_of(path) == first;
}

std::string with_type(const char* prefix, std::int32_t type) {
    return std::string(prefix) + std::to_string(type);
}

std::size_t digest_of(const std::string& text) {
    return std::hash<std::string_view>{}(text);
}

}  // namespace

StagedReadBack staged_read_back(std::int32_t type, const FileCapture::Stamp& stamp,
                                const std::string* text) {
    StagedReadBack read_back{type, stamp, text != nullptr, 0, 0};
    if (text != nullptr) {
        read_back.text_size = text->size();
        read_back.text_digest = digest_of(*text);
    }
    return read_back;
}

std::shared_ptr<NativeUserDictionaryPrepared> validate_private_stage(
    const std::filesystem::path& stage_dir, const std::vector<UserDictionaryFile>& staged,
    const std::vector<OwnerEntry>& exported, const KeepGoing& keep_going, std::string& detail,
    const std::vector<StagedReadBack>& read_backs) {
    const auto fail = [&detail](std::string reason) {
        detail = std::move(reason);
        return std::shared_ptr<NativeUserDictionaryPrepared>{};
    };
    if (!asks(keep_going)) {
        return fail("OWNER_RETIRED");
    }
    auto resources = std::make_shared<PreparedResources>();

    auto directory = std::make_unique<OwnedDescriptor>(
        open_retrying(stage_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat directory_status {};
    if (directory->get() < 0 || ::fstat(directory->get(), &directory_status) != 0 ||
        !private_to_us(directory_status) ||
        FileCapture::Stamp::from_stat(directory_status) != FileCapture::stamp_of(stage_dir)) {
        return fail("PRIVATE_STAGE_IDENTITY_FAILED");
    }
    const FileCapture::Stamp directory_stamp = FileCapture::Stamp::from_stat(directory_status);
    const int directory_fd = directory->get();
    resources->descriptors.push_back(std::move(directory));

    std::map<std::int32_t, const std::string*> texts;
    for (const auto& entry : exported) {
        if (!texts.emplace(entry.type, &entry.text).second) {
            return fail("DUPLICATE_EXPORTED_TYPE");
        }
    }

    std::vector<UserDictionaryMappingEntry> dictionaries;
    std::set<std::int32_t> seen;
    std::int64_t total = 0;
    for (const auto& file : staged) {
        const UserDictionaryTypeInfo* row = find_user_dictionary_type(file.type);
        if (row == nullptr || !seen.insert(file.type).second ||
            !within_root(stage_dir, file.path) || !asks(keep_going)) {
            return fail("INVALID_PRIVATE_MAPPING");
        }
        auto descriptor = std::make_unique<OwnedDescriptor>(
            open_retrying(file.path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat status {};
        if (descriptor->get() < 0 || ::fstat(descriptor->get(), &status) != 0 ||
            !S_ISREG(status.st_mode) || status.st_size < 1 || status.st_nlink != 1 ||
            !private_to_us(status) ||
            status.st_size > static_cast<std::int64_t>(kMaxUserDictionaryBytes) - total) {
            return fail(with_type("PRIVATE_FILE_IDENTITY_OR_SIZE_FAILED:type=", file.type));
        }
        const FileCapture::Stamp stamp = FileCapture::Stamp::from_stat(status);

        auto text = texts.find(file.type);
        const std::string* expected = text == texts.end() ? nullptr : text->second;
        const auto read_back =
            std::find_if(read_backs.begin(), read_backs.end(),
                         [&](const StagedReadBack& r) { return r.type == file.type; });
        bool same_text = false;
        if (read_back != read_backs.end() && read_back->stamp == stamp) {
            // Untouched since staging read it: what it gave then is what it holds.
            same_text = expected == nullptr
                            ? !read_back->has_text
                            : read_back->has_text && read_back->text_size == expected->size() &&
                                  read_back->text_digest == digest_of(*expected);
        } else {
            EntryMap entries;
            if (!export_dictionary_file(file.path, *row, entries, keep_going)) {
                return fail(with_type("PRIVATE_FILE_FORMAT_FAILED:type=", file.type));
            }
            same_text = expected == nullptr
                            ? entries.empty()
                            : format_synced_text(entries, row->plain_entries != 0) == *expected;
        }
        if (!same_text || !asks(keep_going) || !unchanged(descriptor->get(), file.path, stamp)) {
            return fail(with_type("PRIVATE_FILE_CHANGED_DURING_VALIDATION:type=", file.type));
        }
        total += status.st_size;
        dictionaries.push_back({file.path.string(), static_cast<std::uint32_t>(file.type)});
        resources->descriptors.push_back(std::move(descriptor));
    }

    if (!asks(keep_going) || !unchanged(directory_fd, stage_dir, directory_stamp)) {
        return fail("PRIVATE_STAGE_CHANGED_DURING_VALIDATION");
    }
    detail.clear();
    auto prepared = std::shared_ptr<NativeUserDictionaryPrepared>(new NativeUserDictionaryPrepared);
    prepared->dictionaries = std::move(dictionaries);
    prepared->resources = std::move(resources);
    return prepared;
}

}  // namespace Tesselink::Linux::UserDictionary
