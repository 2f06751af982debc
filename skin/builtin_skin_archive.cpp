/*
 * Hands out the compiled-in archive and preview pictures, and counts archive requests in one
 * process-wide counter; preview requests are not counted.
 */
#include "skin/builtin_skin_archive.h"

#include <atomic>

#include "skin/builtin_skin_archive_data.h"
#include "skin/skin_snapshot.h"

namespace Tesselink::Linux {
namespace {

std::atomic<std::uint64_t> archive_reads{0};

}  // namespace

std::string_view builtin_skin_archive() {
    // Relaxed order is enough, because the counter guards no other data.
    archive_reads.fetch_add(1, std::memory_order_relaxed);
    return builtin_skin_archive_bytes();
}

std::uint64_t builtin_skin_archive_reads() {
    return archive_reads.load(std::memory_order_relaxed);
}

std::string_view builtin_menu_preview_png(std::string_view skin_id) {
    if (skin_id.empty()) return builtin_default_preview_bytes();
    if (skin_id == kBuiltinGlassPortableId) return builtin_glass_preview_bytes();
    return {};
}

}  // namespace Tesselink::Linux
