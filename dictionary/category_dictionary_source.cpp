/*
 * Keeps a published mapping in step with the files on disk. Unless the stamps of the last build
 * still match, refresh runs build_category_dictionaries, which records a stamp for the files it
 * consults and stages copies of the dictionaries. The result is published only if those stamps
 * still hold once the build is over. The stamps stay with the thread that runs refresh, while the
 * mapping passes to the getter under a mutex. Each poll posts the next one through a weak
 * reference, so a queued task does not keep the source alive.
 */
#include "dictionary/category_dictionary_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>

#include "common/ini_document.h"
#include "common/stderr_line.h"
#include "dictionary/dictionary_set_manifest.h"
#include "dictionary/staging_directory.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
namespace Manifest = DictionarySetManifest;
using input_engine::ZyNativeCategoryDictionaries;

constexpr std::array<std::string_view, 3> kCategoryDirectories = {"Cate", "Engine/cate", "cate"};
constexpr std::string_view kStagingTemplate = "tesselink-category-XXXXXX";
constexpr std::string_view kTypeName = "Type";
constexpr std::string_view kLocalImportName = "LocalImport";
// A larger count fails the whole build; 64 groups still pass.
constexpr int kLargestCount = 64;
constexpr std::chrono::milliseconds kPollPeriod{500};

using CategoryStagingDirectory = StagingDirectory;

[[noreturn]] void fail(const char* reason) {
    throw std::runtime_error(reason);
}

// A non-empty regular file that is not a symbolic link, by lstat.
bool usable_file(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 1;
}

// The stream state is tested once, after close: a failed open, a failed write or a failed last
// flush has marked it by then.
void write_copy(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fail("cannot write staged category dictionary");
}

// Must be owned by a shared_ptr before schedule runs, because weak_from_this needs an owner.
// stamps_ has no lock: the factory finishes its own refresh before it schedules, and from then on
// only posted tasks touch it.
class CategoryDictionarySource : public std::enable_shared_from_this<CategoryDictionarySource> {
public:
    CategoryDictionarySource(fs::path root, DelayedPost post_after, std::function<void()> wake)
        : root_(std::move(root)), post_after_(std::move(post_after)), wake_(std::move(wake)) {}

    [[nodiscard]] std::shared_ptr<const ZyNativeCategoryDictionaries> current() const {
        // The handle is copied under the lock, so a caller keeps its mapping even when refresh
        // drops current_ right after.
        std::lock_guard lock(mutex_);
        return current_;
    }

    // True when it published a new mapping. Worker thread (first on the
    // factory's).
    bool refresh() {
        if (!stamps_.empty() && stamps_current(stamps_)) return false;
        {
            // The old mapping is withdrawn first and the lock released before the build, so the
            // getter does not wait for file copying.
            std::lock_guard lock(mutex_);
            current_.reset();
        }
        StampMap fresh;
        std::shared_ptr<const ZyNativeCategoryDictionaries> built;
        try {
            // If this throws, built stays null but fresh keeps the stamps taken up to the failure.
            // They are stored below, so a broken manifest is built and logged again only after one
            // of those files changes, not on each poll.
            built = CategoryDictionaries::build_category_dictionaries(root_, fresh);
        } catch (const std::exception& error) {
            write_stderr_line(std::string("Native Host: category dictionary preparation failed: ") +
                              error.what());
        }
        // A file that changed during the build could leave the mapping a mix of old and new, so
        // the result is dropped.
        if (!stamps_current(fresh)) {
            stamps_.clear();  // the next poll rebuilds
            return false;
        }
        stamps_ = std::move(fresh);
        // Null means a failed build. A mapping without files is not null, so it counts as
        // published and wakes the engine side too.
        const bool published = built != nullptr;
        std::lock_guard lock(mutex_);
        current_ = std::move(built);
        return published;
    }

    void schedule() {
        // Without a post function the mapping built by the factory is the only one.
        if (!post_after_) return;
        (void)post_after_(kPollPeriod, [weak = weak_from_this()] {
            const auto self = weak.lock();
            if (!self) return;
            try {
                if (self->refresh() && self->wake_) self->wake_();
            } catch (const std::exception&) {
                // Only allocation can throw here; the next poll tries again.
            }
            // Reached after a failed poll as well. Posting only now keeps polls from overlapping:
            // the period runs from the end of one refresh to the start of the next.
            self->schedule();
        });
    }

private:
    const fs::path root_;
    const DelayedPost post_after_;
    const std::function<void()> wake_;

    StampMap stamps_;  // worker thread

    mutable std::mutex mutex_;
    std::shared_ptr<const ZyNativeCategoryDictionaries> current_;  // guarded by mutex_
};

}  // namespace

namespace CategoryDictionaries {

std::vector<fs::path> watched_directories(const fs::path& dictionary_root) {
    std::vector<fs::path> directories;
    for (const std::string_view name : kCategoryDirectories)
        directories.push_back(dictionary_root / name);
    return directories;
}

std::string capture_category_file(const fs::path& path, const FileCapture::Stamp& expected,
                                  std::uint64_t limit) {
    auto bytes = capture_stamped_file(path, expected, limit);
    if (!bytes) fail("category file unavailable or changed during capture");
    return std::move(*bytes);
}

std::shared_ptr<ZyNativeCategoryDictionaries> build_category_dictionaries(const fs::path& root,
                                                                          StampMap& stamps) {
    auto mapping = std::make_shared<ZyNativeCategoryDictionaries>();
    fs::path directory;
    const FileCapture::Stamp* manifest_stamp = nullptr;
    // Stamps are recorded for absent files too, so a manifest that later appears in an earlier
    // directory triggers a rebuild. Directories after the first manifest are not recorded.
    for (const std::string_view name : kCategoryDirectories) {
        const fs::path candidate = root / name;
        (void)record_stamp(stamps, candidate / kMarkerName);
        const FileCapture::Stamp& stamp = record_stamp(stamps, candidate / kManifestName);
        if (stamp.error) fail("cannot inspect category manifest");
        if (stamp.exists) {
            directory = candidate;
            manifest_stamp = &stamp;
            break;
        }
    }
    if (!manifest_stamp) return mapping;

    const std::string text =
        capture_category_file(directory / kManifestName, *manifest_stamp, Manifest::kByteLimit);
    const Storage::IniDocument manifest(text, Storage::IniDocument::Utf8Mode::replace);
    // The fallback of -1 makes a missing count an error, while a count of 0 gives an empty
    // mapping.
    const int count = manifest.int32_value(Manifest::kCountKey, -1);
    if (!manifest.valid() || count < 0 || count > kLargestCount) fail("invalid category manifest");

    std::shared_ptr<CategoryStagingDirectory> staging;
    std::set<fs::path> used;
    std::uint64_t captured_bytes = 0;
    for (int group = 1; group <= count; ++group) {
        const auto key = [group](std::string_view name) {
            return Manifest::group_key(static_cast<std::uint64_t>(group), name);
        };
        // A disabled group, or one whose type is unreadable or not 0, is passed over without
        // failing the build.
        bool type_ok = true;
        const std::int64_t type = manifest.int64_value(key(kTypeName), 0, &type_ok);
        if (!manifest.bool_value(key(Manifest::kEnableName), true) || !type_ok || type != 0)
            continue;
        const std::string guid = manifest.string_value(key(Manifest::kGuidName), "");
        const std::string version =
            manifest.string_value(key(Manifest::kVersionName), Manifest::kDefaultVersion);
        // Both values become part of a file name, so they are checked before the path is put
        // together.
        if (!Manifest::is_identifier(guid) || !Manifest::is_identifier(version))
            fail("invalid category dictionary identifier");
        const fs::path file = directory / ("Cate-" + guid + "-v" + version + ".lexon");
        // Two groups with the same guid and version name one file; it is staged once, at the place
        // of the first.
        if (!used.insert(file).second) continue;

        const FileCapture::Stamp& stamp = record_stamp(stamps, file);
        // A file that is merely absent is skipped, but its stamp is already recorded, so its
        // arrival causes a rebuild. For a local import, absence is an error.
        if (!stamp.exists) {
            if (stamp.error || manifest.bool_value(key(kLocalImportName), false))
                fail("invalid category dictionary file");
            continue;
        }
        if (!usable_file(file)) fail("invalid category dictionary file");
        // What is left of the build's total can be less than the limit per file: after 200 MiB
        // captured, the next file may have 56 MiB, not 64. As no capture exceeds its limit, the
        // subtraction cannot go below zero.
        const std::uint64_t limit = std::min(kFileLimit, kBuildLimit - captured_bytes);
        const std::string bytes = capture_category_file(file, stamp, limit);
        captured_bytes += bytes.size();

        // Created with the first file to be copied, so a build that stages nothing makes no
        // directory.
        if (!staging) {
            staging = CategoryStagingDirectory::create(kStagingTemplate);
            if (!staging) fail("cannot create category staging directory");
        }
        // Copies are numbered by their place in the list, 0.lexon, 1.lexon and so on, which keeps
        // names distinct within the directory.
        const fs::path copy = staging->path() / (std::to_string(mapping->files.size()) + ".lexon");
        write_copy(copy, bytes);
        mapping->files.push_back(copy.string());
    }
    mapping->staging = std::move(staging);
    return mapping;
}

}  // namespace CategoryDictionaries

input_engine::CategoryDictionaryProvider make_native_category_dictionary_source(
    const fs::path& dictionary_root, DelayedPost post_after, std::function<void()> wake) {
    auto source = std::make_shared<CategoryDictionarySource>(dictionary_root, std::move(post_after),
                                                             std::move(wake));
    (void)source->refresh();
    source->schedule();
    return [source] { return source->current(); };
}

}  // namespace Tesselink::Linux
