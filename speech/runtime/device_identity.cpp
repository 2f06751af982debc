#include "speech/runtime/device_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common/atomic_file.h"
#include "common/ini_document.h"
#include "common/ini_preferences.h"
#include "common/ini_variant.h"
#include "common/lock_file.h"
#include "common/unicode_space.h"
#include "common/utf8.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxListParts = 16384;
constexpr std::uint64_t kMaxListValues = 16384;

[[noreturn]] void fail(std::string_view text) {
    throw std::runtime_error(std::string(text));
}

bool faulted(const DeviceStoreFault& fault, DeviceStoreStep step) {
    return fault && fault(step);
}

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Removes the staging file unless it was moved over the target.
class StagingFile {
public:
    explicit StagingFile(fs::path path) : path_(std::move(path)) {}
    ~StagingFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }
    void forget() { path_.clear(); }

private:
    fs::path path_;
};

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The target is exactly what the locked read saw: bytes and identity.
bool unchanged_since(const fs::path& settings_file, const BoundedFileRead& locked) {
    const BoundedFileRead fresh = read_bounded_file(settings_file, kMaxDeviceSettingsBytes, false);
    const struct stat& a = locked.status;
    const struct stat& b = fresh.status;
    return fresh.error == 0 && fresh.opened && fresh.content == locked.content &&
           a.st_size == b.st_size && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           a.st_mode == b.st_mode && same_time(a.st_mtim, b.st_mtim) &&
           same_time(a.st_ctim, b.st_ctim);
}

BoundedFileRead read_settings(const fs::path& settings_file) {
    return read_bounded_file(settings_file, kMaxDeviceSettingsBytes, false);
}

}  // namespace

std::string random_hex() {
    return random_hex(kernel_random_bytes());
}

std::string random_hex(const RandomBytesSource& source) {
    std::string text = random_uuid_hyphenated(source);
    if (text.empty()) fail(kDeviceEntropyUnavailable);
    return text;
}

std::optional<std::u16string> preference_text(const Storage::IniValue* value) {
    if (value == nullptr) return std::nullopt;
    if (!value->list) {
        if (value->parts.size() != 1) return std::nullopt;
        auto decoded = Storage::IniVariant::from_value_part(value->parts.front(), false);
        if (!decoded) return std::nullopt;
        return std::move(decoded->text);
    }
    if (value->parts.size() > kMaxListParts) return std::nullopt;
    std::uint64_t raw_bytes = 0;
    for (const auto& part : value->parts) raw_bytes += part.bytes.size();
    if (raw_bytes > kMaxDeviceSettingsBytes) return std::nullopt;
    std::uint64_t values = 1;
    std::u16string only_text;
    for (const auto& part : value->parts) {
        auto decoded = Storage::IniVariant::from_value_part(part, false);
        if (!decoded) return std::nullopt;
        values += decoded->stream_items;
        if (values > kMaxListValues) return std::nullopt;
        if (value->parts.size() == 1 && part.kind == Storage::IniValue::Kind::text) {
            only_text = std::move(decoded->text);
        }
    }
    return only_text;
}

Storage::IniCodec unicode() {
    Storage::IniCodec codec;
    codec.decode = [](std::string_view bytes) { return Storage::decode_utf8_lossy(bytes, false); };
    codec.encode = [](std::u16string_view text) { return Storage::encode_utf8(text); };
    codec.fold_case = [](std::string_view text) {
        std::string folded(text);
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return folded;
    };
    codec.is_space = [](char16_t unit) { return Storage::is_unicode_space(unit); };
    return codec;
}

std::u16string read_device_id(const BoundedFileRead& settings) {
    if (settings.error != 0 && settings.error != ENOENT) fail(kDeviceSettingsUnreadable);
    const Storage::IniDocument document(settings.content, Storage::IniDocument::Utf8Mode::replace);
    if (!document.valid()) fail(kDeviceSettingsInvalid);
    const Storage::IniValue* entry = document.find(kDeviceIdKey);
    if (entry == nullptr) return {};
    const auto text = preference_text(entry);
    if (!text) fail(kDeviceSettingsValueUnsupported);
    return Tesselink::Asr::trim_unicode_space(*text);
}

std::u16string store_device_id(const fs::path& settings_file) {
    return store_device_id(settings_file, DeviceStoreFault{});
}

std::u16string store_device_id(const fs::path& settings_file, const DeviceStoreFault& fault) {
    if (auto id = read_device_id(read_settings(settings_file)); !id.empty()) return id;

    const fs::path directory = settings_file.parent_path();
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) fail(kDeviceSettingsDirectoryUnavailable);

    LockFile lock;
    if (!lock.try_acquire(settings_file.string() + ".lock")) fail(kDeviceSettingsBusy);

    // Another process may have stored an id between the first read and the lock.
    const BoundedFileRead locked = read_settings(settings_file);
    if (auto id = read_device_id(locked); !id.empty()) return id;

    if (locked.opened) {
        struct stat link_status {};
        if (::lstat(settings_file.c_str(), &link_status) != 0 || !S_ISREG(link_status.st_mode) ||
            link_status.st_uid != ::geteuid() || link_status.st_dev != locked.status.st_dev ||
            link_status.st_ino != locked.status.st_ino) {
            fail(kDeviceSettingsIdentityUnsupported);
        }
    }

    Storage::IniPreferences editor(locked.content, unicode(), 0, kMaxDeviceSettingsBytes);
    const std::string new_id = random_hex();
    if (!editor.valid() || !editor.set_string(kDeviceIdKey, new_id)) {
        fail(kDeviceSettingsUpdateFailed);
    }

    const fs::path staging_path = directory / (std::string(kDeviceStagingPrefix) + random_hex());
    Descriptor staging_fd;
    if (!faulted(fault, DeviceStoreStep::staging)) {
        staging_fd.reset(::open(staging_path.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (staging_fd.get() < 0) fail(kDeviceSettingsStagingFailed);
    StagingFile staging(staging_path);
    if (locked.opened && ::fchmod(staging_fd.get(), locked.status.st_mode & 0777) != 0) {
        fail(kDeviceSettingsStagingFailed);
    }
    if (!Storage::write_all_bytes(staging_fd.get(), editor.content()))
        fail(kDeviceSettingsStagingFailed);
    if (faulted(fault, DeviceStoreStep::staging_sync) || ::fsync(staging_fd.get()) != 0) {
        fail(kDeviceSettingsStagingFailed);
    }

    static_cast<void>(faulted(fault, DeviceStoreStep::compare));
    if (locked.opened) {
        if (!unchanged_since(settings_file, locked)) fail(kDeviceSettingsChanged);
    } else {
        struct stat now {};
        if (::lstat(settings_file.c_str(), &now) == 0) fail(kDeviceSettingsAppeared);
        if (errno != ENOENT) fail(kDeviceSettingsCommitFailed);
    }

    if (faulted(fault, DeviceStoreStep::rename) ||
        ::rename(staging.path().c_str(), settings_file.c_str()) != 0) {
        fail(kDeviceSettingsCommitFailed);
    }
    staging.forget();

    const Descriptor directory_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory_fd.get() < 0 || faulted(fault, DeviceStoreStep::directory_sync) ||
        ::fsync(directory_fd.get()) != 0) {
        fail(kDeviceSettingsSyncFailed);
    }

    std::u16string stored = read_device_id(read_settings(settings_file));
    if (faulted(fault, DeviceStoreStep::read_back) ||
        stored != Storage::decode_utf8_lossy(new_id, false)) {
        fail(kDeviceSettingsReopenFailed);
    }
    return stored;
}

}  // namespace Tesselink::Linux::Asr
