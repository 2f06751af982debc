/*
 * Builds the byte strings and JSON that scene tests feed to the code under test, and serves them
 * from memory. Both container kinds start with the same padded 128-byte header; a scene adds a
 * size-prefixed LZ4 block, media adds a length-prefixed manifest and the joined image bytes. Each
 * kind has a lower-level builder that wraps its block or manifest unchecked, so a malformed one
 * can be packed too. Containers are put into the archive before a reader is taken from it, and a
 * scene reference must be made from those same container bytes for its digests to match.
 */
#include "motion/scene/tests/support/scene_writer.h"

#include <lz4.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace Tesselink::Scene::Fixtures {
namespace {

void put_be32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// Writes the low `bytes` bytes, lowest first: 199 in 3 bytes becomes C7 00 00. Higher bits are
// dropped.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

// OpenSSL's digest: the tests hash hundreds of megabytes, which the library's
// own instrumented build would take minutes for.
std::string sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        std::abort();
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 15]);
    }
    return hex;
}

Sha256Port sha256_port() {
    return [](std::string_view bytes) { return sha256(bytes); };
}

std::string lz4_block(std::string_view data) {
    std::string out;
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    // The worst-case size, so valid input cannot run out of room. For input beyond LZ4's limit the
    // bound is 0, nothing is written and the check below aborts.
    const int bound = LZ4_compressBound(static_cast<int>(data.size()));
    std::string block(static_cast<std::size_t>(bound), '\0');
    const int written =
        LZ4_compress_default(data.data(), block.data(), static_cast<int>(data.size()), bound);
    if (written <= 0) std::abort();
    block.resize(static_cast<std::size_t>(written));
    return out + block;
}

std::string container_header(std::string_view magic) {
    std::string header(magic);
    // The magic may be at most 128 bytes, since the subtraction is unsigned. A 16-byte magic is
    // followed by 112 bytes of FF.
    header.append(128 - magic.size(), '\xFF');
    return header;
}

std::string scene_container_of_block(std::string_view block) {
    // The explicit length 16 keeps the trailing NUL as part of the magic.
    return container_header(std::string_view("TesselinkScene1\0", 16)) + std::string(block);
}

std::string scene_container(std::string_view document) {
    return scene_container_of_block(lz4_block(document));
}

std::string png_header(int width, int height, std::size_t size) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The IHDR data length: two 4-byte dimensions and the 5 bytes after them.
    put_be32(png, 13);
    png += "IHDR";
    put_be32(png, static_cast<std::uint32_t>(width));
    put_be32(png, static_cast<std::uint32_t>(height));
    png += std::string("\x08\x06\x00\x00\x00", 5);
    // 29 bytes are written by now; a smaller `size` leaves them uncut.
    if (png.size() < size) png.resize(size, '\0');
    return png;
}

MediaImage png_media(int width, int height, std::vector<int> durations) {
    return MediaImage{png_header(width, height), width, height, 0, std::move(durations)};
}

std::string webp_vp8x_header(int width, int height) {
    std::string webp = "RIFF";
    // The RIFF size counts what follows it: "WEBP", "VP8X", a 4-byte chunk size and the 10-byte
    // chunk, 22 in all.
    put_le(webp, 22, 4);
    webp += "WEBPVP8X";
    put_le(webp, 10, 4);
    put_le(webp, 0, 4);  // flags and reserved bytes
    // VP8X stores each dimension less one in 24 bits, so both must be at least 1.
    put_le(webp, static_cast<std::uint32_t>(width - 1), 3);
    put_le(webp, static_cast<std::uint32_t>(height - 1), 3);
    return webp;
}

std::string jpeg_header(int width, int height, bool app_first, bool scan_first) {
    std::string jpeg("\xFF\xD8", 2);
    if (app_first) {
        jpeg += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    }
    if (scan_first) jpeg += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    // The segment length 0x0B counts its own two bytes, the precision, both dimensions and the 4
    // component bytes appended below.
    jpeg += std::string("\xFF\xC0\x00\x0B\x08", 5);
    // The frame header holds height before width, each as 16 bits, high byte first: 300 becomes 01
    // 2C.
    jpeg.push_back(static_cast<char>(height >> 8));
    jpeg.push_back(static_cast<char>(height));
    jpeg.push_back(static_cast<char>(width >> 8));
    jpeg.push_back(static_cast<char>(width));
    jpeg += std::string("\x01\x01\x11\x00", 4);
    jpeg += std::string("\xFF\xD9", 2);
    return jpeg;
}

nlohmann::json media_manifest(const std::vector<MediaImage>& images) {
    nlohmann::json list = nlohmann::json::array();
    // Offsets count from the start of the payload, not of the container: two 64-byte images get 0
    // and 64. The payload must therefore join the images in this same order.
    std::uint64_t offset = 0;
    for (const auto& image : images) {
        list.push_back({{"offset", offset},
                        {"length", image.bytes.size()},
                        {"width", image.width},
                        {"height", image.height},
                        {"loops", image.loops},
                        {"durationsMs", image.durations},
                        {"sha256", sha256(image.bytes)}});
        offset += image.bytes.size();
    }
    return {{"schema", "tesselink.skin-media"}, {"version", 1}, {"images", std::move(list)}};
}

std::string media_container_of(std::string_view manifest, std::string_view payload) {
    std::string out = container_header(std::string_view("TesselinkMedia1\0", 16));
    // The length lets a reader find the payload, which starts at 132 plus the manifest size.
    put_be32(out, static_cast<std::uint32_t>(manifest.size()));
    out += manifest;
    out += payload;
    return out;
}

std::string media_container(const std::vector<MediaImage>& images) {
    std::string payload;
    for (const auto& image : images) payload += image.bytes;
    return media_container_of(media_manifest(images).dump(), payload);
}

nlohmann::json keyframe(int time, int image) {
    // Fields are told apart by position alone, so the order of these 16 numbers matters.
    return nlohmann::json::array({time, image, 0, 100, 50, 1, 0, 0, 1, 0, 0, 1, 0, 0, 100, 50});
}

nlohmann::json node(std::string_view kind, nlohmann::json track) {
    return {{"kind", kind}, {"track", std::move(track)}};
}

nlohmann::json scene_document(nlohmann::json nodes) {
    return {{"schema", "tesselink.native-scene"},
            {"version", 1},
            {"durationMs", 1000},
            {"loops", 0},
            {"width", 200},
            {"height", 100},
            {"states", {{"idle", std::move(nodes)}}}};
}

nlohmann::json scene_reference(std::string_view scene, std::string_view media,
                               std::string_view state) {
    return {{"resourceId", 1},
            {"sha256", sha256(scene)},
            {"mediaResourceId", 2},
            {"mediaSha256", sha256(media)},
            {"sceneState", state}};
}

void MemoryArchive::put(int number, std::string bytes) {
    // Putting a number again replaces the pointer, not the string, so readers taken earlier still
    // yield the old bytes.
    resources_[number] = std::make_shared<const std::string>(std::move(bytes));
}

ResourceReader MemoryArchive::reader() const {
    // The map is copied, sharing the strings, so lookups need no lock and later puts are not seen.
    // The counters are shared by all readers of this archive and outlive it if a reader does.
    return [resources = resources_, reads = reads_](int number) -> ResourceBytes {
        {
            std::lock_guard lock(reads->mutex);
            // Counted before the lookup, so reads of absent resources count as well.
            ++reads->counts[number];
        }
        const auto found = resources.find(number);
        if (found == resources.end()) return {};
        const auto& bytes = found->second;
        return {bytes, bytes->size(), reinterpret_cast<const unsigned char*>(bytes->data())};
    };
}

int MemoryArchive::reads(int number) const {
    std::lock_guard lock(reads_->mutex);
    // Uses find, as indexing would add an entry for a number never read.
    const auto found = reads_->counts.find(number);
    return found == reads_->counts.end() ? 0 : found->second;
}

}  // namespace Tesselink::Scene::Fixtures
