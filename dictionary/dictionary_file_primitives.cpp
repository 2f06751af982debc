/*
 * Hashes, reads, replaces and syncs files through raw descriptors, reporting most failures as an
 * empty string or false. The two readers refuse a link as the last component and judge type and
 * size by fstat on the open descriptor, so the checks and the bytes concern the same file. A write
 * fills a temporary beside the target and becomes visible by one rename; the new name is durable
 * only after a separate sync_directory. Calls share no state except the stop flag that md5_of_file
 * polls.
 */
#include "dictionary/dictionary_file_primitives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "common/atomic_file.h"
#include "common/unique_fd.h"

namespace Tesselink::Linux {

namespace {

namespace fs = std::filesystem;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

using Descriptor = UniqueFd;

}  // namespace

// The digest sets the length: MD5's 16 bytes become 32 digits, SHA-256's 32 bytes become 64.
std::string hex_digest(std::string_view bytes, DigestAlgorithm algorithm) {
    const EVP_MD* md = algorithm == DigestAlgorithm::sha256 ? EVP_sha256() : EVP_md5();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr) != 1) return {};
    return DictionaryStorage::hex_lower(
        std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Checks twice. The lexical walk refuses a link below the root, but normalising has already folded
// "a/../b" into "b", which is wrong on disk if "a" is a link; the canonical comparison at the end
// resolves that. With root /r, /r/x/../y passes the walk as "y", while /s becomes "../s" and is
// refused.
bool path_is_within(const fs::path& root, const fs::path& candidate) {
    const fs::path relative =
        candidate.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || relative.has_root_directory()) return false;
    fs::path walked = root;
    for (const fs::path& part : relative) {
        if (part == "..") return false;
        if (part == ".") continue;
        walked /= part;
        std::error_code error;
        // A component that does not exist yet is no link, so paths still to be created pass. The
        // root itself may be a link, as the test starts with the first part below it.
        if (fs::is_symlink(fs::symlink_status(walked, error))) return false;
    }
    const fs::path canonical =
        fs::weakly_canonical(candidate).lexically_relative(fs::weakly_canonical(root));
    return !canonical.empty() && *canonical.begin() != "..";
}

}  // namespace Tesselink::Linux

namespace Tesselink::Linux::DictionaryStorage {

namespace {

constexpr unsigned char kDictionaryMagic[4] = {0x5A, 0x00, 0x59, 0x00};

// A null flag means the caller cannot cancel.
bool stopped(const std::atomic<bool>* stop) {
    return stop && stop->load();
}

}  // namespace

int open_retrying(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Reading bytes as unsigned keeps the table index within 0 to 15; a signed 0xF0 would shift to
    // a negative one.
    for (const unsigned char byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

std::string read_bounded_file(const std::filesystem::path& path, std::int64_t limit) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the S_ISREG test then refuses
    // it.
    const Descriptor fd(open_retrying(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return {};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::int64_t>(status.st_size) > limit)
        return {};
    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(fd.get(), content.data() + done, content.size() - done);
        if (got < 0 && errno == EINTR) continue;
        // End of file before the recorded size, as when the file shrinks meanwhile, is a failure,
        // so a partial prefix is never returned.
        if (got <= 0) return {};
        done += static_cast<std::size_t>(got);
    }
    return content;
}

bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                           std::string_view infix) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // A rename would replace the link itself and leave the file it points to unchanged.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path))) return false;
    // A pattern the start-up sweep knows, so that it finds what a killed writer
    // left; unlike Storage::publish_bytes the parent is not synced here, callers
    // that need it sync the directory themselves.
    std::string temporary = path.string() + std::string(infix) + "XXXXXX";
    const int raw = ::mkstemp(temporary.data());
    if (raw < 0) return false;
    const Descriptor fd(raw);
    // mkstemp does not set close-on-exec, so it is added here, keeping the descriptor out of
    // programs the process starts.
    const int flags = ::fcntl(fd.get(), F_GETFD);
    // The order matters: the bytes are synced before the rename, so after a crash the name cannot
    // lead to content that never reached the disk.
    const bool ok = flags >= 0 && ::fcntl(fd.get(), F_SETFD, flags | FD_CLOEXEC) == 0 &&
                    Storage::write_all_bytes(fd.get(), bytes) && ::fsync(fd.get()) == 0 &&
                    ::rename(temporary.c_str(), path.c_str()) == 0;
    // After a rename this finds nothing; otherwise it drops the half-made copy.
    ::unlink(temporary.c_str());
    return ok;
}

bool sync_directory(const std::filesystem::path& directory) {
    const Descriptor fd(open_retrying(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

std::string md5_of_file(const std::filesystem::path& path, const std::atomic<bool>* stop,
                        std::int64_t expected_size, bool check_size, bool check_magic) {
    const Descriptor fd(open_retrying(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return {};
    struct stat first {};
    if (::fstat(fd.get(), &first) != 0 || !S_ISREG(first.st_mode)) return {};
    const std::int64_t size = first.st_size;
    if (size < 1 || size > kMaxDictionaryFileBytes) return {};
    if (check_size && size != expected_size) return {};
    if (check_magic) {
        unsigned char magic[4] = {};
        ssize_t got;
        // pread leaves the file offset at zero, so the loop below still hashes the magic bytes
        // too.
        do got = ::pread(fd.get(), magic, sizeof magic, 0);
        while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof magic) ||
            std::memcmp(magic, kDictionaryMagic, sizeof magic) != 0)
            return {};
    }
    const DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
    std::vector<char> buffer(kHashChunkBytes);
    std::int64_t total = 0;
    for (;;) {
        if (stopped(stop)) return {};
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {};
        if (got == 0) break;
        total += got;
        // A file that grows is given up at once instead of being read to its new end.
        if (total > size) return {};
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
            return {};
    }
    if (stopped(stop) || total != size) return {};
    // The total already proves the length; the second status also catches a rewrite in place that
    // kept the size but moved the modification time.
    struct stat second {};
    if (::fstat(fd.get(), &second) != 0 || second.st_size != first.st_size ||
        second.st_mtim.tv_sec != first.st_mtim.tv_sec ||
        second.st_mtim.tv_nsec != first.st_mtim.tv_nsec)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
    return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace Tesselink::Linux::DictionaryStorage
