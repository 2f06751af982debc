/*
 * Ties file reads to stamps taken beforehand: a build records a path's stamp once, captures
 * content only against it, and later compares the whole map with the disk to learn whether
 * anything moved.
 */
#include "dictionary/stamp_map.h"

#include <sys/stat.h>

namespace Tesselink::Linux {

const FileCapture::Stamp& record_stamp(StampMap& stamps, const std::filesystem::path& path) {
    auto found = stamps.find(path);
    if (found != stamps.end()) return found->second;
    // The returned reference points into the map, where it stays valid while later paths are
    // added.
    return stamps.emplace(path, FileCapture::stamp_of(path)).first->second;
}

bool stamps_current(const StampMap& stamps) {
    for (const auto& [path, stamp] : stamps)
        if (!(FileCapture::stamp_of(path) == stamp)) return false;
    return true;
}

std::optional<std::string> capture_stamped_file(const std::filesystem::path& path,
                                                const FileCapture::Stamp& expected,
                                                std::uint64_t limit,
                                                const std::function<void()>& between_chunks) {
    FileCapture captured = FileCapture::capture(path, limit, false, between_chunks);
    // A missing file's stamp can equal `expected`, so existence is tested separately.
    if (!captured.ok || !captured.stamp.exists || !(captured.stamp == expected))
        return std::nullopt;
    return std::move(captured.content);
}

bool is_regular(const FileCapture::Stamp& stamp) {
    return S_ISREG(stamp.mode);
}

}  // namespace Tesselink::Linux
