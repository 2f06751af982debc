#include "speech/runtime/runtime_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "common/json_values.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "speech/online/handshake_cipher.h"
#include "speech/runtime/native_speech_paths.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::size_t kKeyReadPiece = 4096;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

bool same_file_state(const struct stat& first, const struct stat& second) {
    return first.st_size == second.st_size && first.st_mtim.tv_sec == second.st_mtim.tv_sec &&
           first.st_mtim.tv_nsec == second.st_mtim.tv_nsec &&
           first.st_ctim.tv_sec == second.st_ctim.tv_sec &&
           first.st_ctim.tv_nsec == second.st_ctim.tv_nsec;
}

// The key file's bytes, only when the file held still while it was read.
std::optional<std::string> read_public_key(const std::filesystem::path& file,
                                           const RuntimeCheckPorts& ports) {
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat first {};
    if (::fstat(fd.get(), &first) != 0 || !S_ISREG(first.st_mode) || first.st_size < 0 ||
        static_cast<std::uint64_t>(first.st_size) > kMaxPublicKeyBytes) {
        return std::nullopt;
    }
    std::string bytes;
    char piece[kKeyReadPiece];
    while (bytes.size() < kMaxPublicKeyBytes) {
        const std::size_t want = std::min(kKeyReadPiece, kMaxPublicKeyBytes - bytes.size());
        const ssize_t got = ::read(fd.get(), piece, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(piece, static_cast<std::size_t>(got));
    }
    if (ports.after_key_read) ports.after_key_read();
    struct stat second {};
    if (::fstat(fd.get(), &second) != 0 || !same_file_state(first, second) ||
        static_cast<std::uint64_t>(second.st_size) != bytes.size()) {
        return std::nullopt;
    }
    return bytes;
}

std::string json_string(std::string_view ascii) {
    return Tesselink::Asr::JsonValues::quote(Storage::decode_utf8_lossy(ascii, false));
}

std::string boolean(bool value) {
    return value ? "true" : "false";
}

}  // namespace

RuntimeCheckResult check_runtime(const std::filesystem::path& program_directory) {
    return check_runtime(program_directory, RuntimeCheckPorts{});
}

RuntimeCheckResult check_runtime(const std::filesystem::path& program_directory,
                                 const RuntimeCheckPorts& ports) {
    OfflineProviderProbe probe;
    try {
        probe = ports.probe ? ports.probe() : probe_offline_provider();
    } catch (...) {
        probe = OfflineProviderProbe{};
        probe.error = std::string(kOfflineProviderUnavailable);
    }
    std::optional<std::string> key;
    if (program_directory.has_root_directory()) {
        try {
            key = read_public_key(program_directory / "data/rsa_public_key.pem", ports);
        } catch (...) {
            key.reset();
        }
    }
    bool handshake = false;
    std::string digest;
    if (key) {
        digest = sha256_hex(*key);
        handshake = encrypt_handshake("{}", *key).complete();
    }
    // Members in ascending byte order of their names, at every level.
    std::string text;
    text += R"({"offline":{"abi":)" + std::to_string(probe.abi);
    text += R"(,"error":)" + json_string(probe.error);
    text += R"(,"expected_build":)" + json_string(probe.expected_build);
    text += R"(,"loadable":)" + boolean(probe.loadable);
    text += R"(,"recognition_available":)" + boolean(probe.recognition_available);
    text += R"(},"public_key":{"present":)" + boolean(key.has_value());
    text += R"(,"sha256":)" + json_string(digest);
    text += R"(},"schema":1,"version":{"client_code":)" +
            std::to_string(client_build_number(client_version));
    text += R"(,"full":)" + json_string(client_version) + "}}";
    return RuntimeCheckResult{handshake && probe.loadable, std::move(text)};
}

}  // namespace Tesselink::Linux::Asr
