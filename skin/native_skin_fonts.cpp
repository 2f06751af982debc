/*
 * Loads the fonts carried in a skin archive into a private fontconfig configuration and Pango font
 * map. The loader checks the manifest, then takes the fonts one by one: the bytes are verified,
 * copied into a sealed memfd, given a link name, checked for the promised family and added to the
 * configuration. The font map is built only after the last font. Impl owns each resource as soon
 * as it exists, so an early return releases what was done so far. Contexts handed out by attach
 * keep the font set alive, and the link directory is shared by the whole process under a mutex.
 */
#include "skin/native_skin_fonts.h"

#include <cairo.h>
#include <dirent.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "common/sha256.h"
#include "skin/archive.h"
#include "skin/icu_text.h"
#include "skin/resource_admission.h"

namespace Tesselink::Linux {

namespace {

constexpr std::uint16_t kManifestResource = 902;
constexpr std::size_t kMaxIndexEntries = 1024;
constexpr std::size_t kMaxManifestBytes = 16384;
constexpr std::size_t kMaxFonts = 4;
constexpr std::size_t kMaxFontBytes = 2097152;
constexpr int kMaxFaces = 32;
constexpr char kSchema[] = "tesselink.skin-fonts";
constexpr char kOwnerKey[] = "tesselink-private-font-owner";
constexpr char kLinkDirectoryPrefix[] = "tesselink-skin-fonts-";

constexpr char kIndexTooLarge[] = "字体资源索引数量超限";
constexpr char kIndexDuplicate[] = "字体资源索引重复";
constexpr char kManifestSize[] = "字体清单大小或长度无效";
constexpr char kManifestFormat[] = "字体清单格式无效";
constexpr char kConfigFailed[] = "字体配置创建失败";
constexpr char kIdentityInvalid[] = "字体身份无效";
constexpr char kResourceMissing[] = "字体资源缺失";
constexpr char kResourceSize[] = "字体资源大小或长度无效";
constexpr char kDigestMismatch[] = "字体资源摘要不符";
constexpr char kOverBudget[] = "字体构造资源超出预算";
constexpr char kMemfdFailed[] = "字体私有存储创建失败";
constexpr char kWriteFailed[] = "字体私有存储写入失败";
constexpr char kSealFailed[] = "字体私有存储冻结失败";
constexpr char kFaceCount[] = "字体格式或字面数量不受支持";
constexpr char kFamilyMismatch[] = "字体清单与实际字体族不符";
constexpr char kAppFontFailed[] = "字体私有映射创建失败";
constexpr char kFontMapFailed[] = "字体原生字形映射创建失败";

// fontconfig and cairo key faces by file name and face index. A "/proc/self/fd/N"
// name comes back as soon as an earlier skin's descriptor is closed, and a new
// skin would then be drawn with the old skin's cached glyphs; every font gets a
// name of its own instead: a link, never reused in this process, to its memfd.
class FontLinkDirectory {
public:
    static FontLinkDirectory& instance() {
        static FontLinkDirectory directory;
        return directory;
    }

    // A new link to `target`, or an empty string. A directory removed while
    // the process runs is made again, so later skins still get their fonts.
    std::string link_to(const std::string& target) {
        std::lock_guard lock(mutex_);
        // The second round exists for a directory that has vanished: symlink then fails with
        // ENOENT, the path is cleared and create makes a new one. Other errors end the attempt at
        // once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (path_.empty() && !create()) return {};
            // The counter advances even when symlink fails and is not reset with a new directory,
            // which is what keeps a name from coming back. The first link is font-1.ttf.
            const std::string link =
                path_ + "/font-" + std::to_string(counter_.fetch_add(1) + 1) + ".ttf";
            if (::symlink(target.c_str(), link.c_str()) == 0) return link;
            if (errno != ENOENT) return {};
            path_.clear();
        }
        return {};
    }

    // The directory, made when there is none yet; empty when it cannot be.
    std::string path() {
        std::lock_guard lock(mutex_);
        if (path_.empty()) create();
        return path_;
    }

private:
    static std::string base() {
        // An unset or relative XDG_RUNTIME_DIR falls back to /tmp.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        return runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp";
    }

    // The directory names carry the owner's process id, so the directories of
    // processes that died without removing theirs are known and removed.
    static void sweep(const std::string& base) {
        DIR* listing = ::opendir(base.c_str());
        if (listing == nullptr) return;
        const int base_fd = ::dirfd(listing);
        // Names are collected first and removed after the listing ends, so the directory is not
        // changed while readdir walks it.
        std::vector<std::string> dead;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (!name.starts_with(kLinkDirectoryPrefix)) continue;
            // For "tesselink-skin-fonts-4321-aB3xYz" the rest is "4321-aB3xYz", the dash is at 4
            // and the pid is 4321. Ten digits are enough for the largest 32-bit pid, and names
            // that do not parse completely are left alone.
            const std::string_view rest = name.substr(std::strlen(kLinkDirectoryPrefix));
            const std::size_t dash = rest.find('-');
            if (dash == std::string_view::npos || dash == 0 || dash > 10) continue;
            long long pid = 0;
            const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
            if (error != std::errc() || end != rest.data() + dash || pid <= 0 ||
                pid > std::numeric_limits<pid_t>::max()) {
                continue;
            }
            // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH shows
            // that it is gone; EPERM, for example, means it runs under another user, so its
            // directory stays.
            if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
            struct stat status {};
            // Only a real directory owned by the effective user qualifies. /tmp is shared, so a
            // matching name alone proves nothing about who made it.
            if (::fstatat(base_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
                continue;
            }
            dead.emplace_back(name);
        }
        for (const auto& name : dead) {
            // O_NOFOLLOW and O_DIRECTORY repeat the type check at the moment of opening, as the
            // entry may have been replaced since fstatat.
            const int fd =
                ::openat(base_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            // On success the stream owns fd and closedir closes it; fd is closed by hand only when
            // fdopendir fails.
            DIR* links = ::fdopendir(fd);
            if (links == nullptr) {
                ::close(fd);
                continue;
            }
            std::vector<std::string> names;
            while (const dirent* link = ::readdir(links)) {
                // Only the links this class makes are deleted. If anything else is in the
                // directory, the final removal fails and the directory stays.
                if (std::string_view(link->d_name).starts_with("font-")) {
                    names.emplace_back(link->d_name);
                }
            }
            for (const auto& link : names) ::unlinkat(::dirfd(links), link.c_str(), 0);
            ::closedir(links);
            ::unlinkat(base_fd, name.c_str(), AT_REMOVEDIR);
        }
        ::closedir(listing);
    }

    bool create() {
        const std::string where = base();
        sweep(where);
        std::string pattern =
            where + "/" + kLinkDirectoryPrefix + std::to_string(::getpid()) + "-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable,
        // NUL-terminated copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) return false;  // mode 0700
        path_ = buffer.data();
        return true;
    }
    ~FontLinkDirectory() {
        // rmdir succeeds only on an empty directory. If font sets still hold links at exit it
        // stays behind, and the sweep of a later process can take it once this pid is gone.
        if (!path_.empty()) ::rmdir(path_.c_str());
    }

    std::mutex mutex_;
    std::string path_;
    std::atomic<std::uint64_t> counter_{0};
};

// An empty result marks text that cannot be compared: embedded NUL, invalid UTF-8 or an empty
// string. The loader refuses such a family, so in check_faces an unusable face name cannot match
// by being empty too.
std::string casefold_utf8(const std::string& bytes) {
    if (bytes.find('\0') != std::string::npos) return {};
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return {};
    gchar* folded = g_utf8_casefold(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string result = folded != nullptr ? folded : "";
    g_free(folded);
    return result;
}

bool is_version_one(const nlohmann::json& value) {
    // is_number_integer is also true for unsigned values, so the unsigned case is tested first and
    // read in its own type. A version written as 1.0 is accepted.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
    if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
    if (value.is_number_float()) return value.get<double>() == 1.0;
    return false;
}

std::optional<std::int64_t> resource_id_of(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        // The limit is applied before the conversion to signed, where a huge value could turn
        // negative. Negative ids pass through here and are refused by the caller's range check.
        if (id > 999) return std::nullopt;
        return static_cast<std::int64_t>(id);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// Short writes continue where they stopped: if 4096 of 10000 bytes were taken, the next call
// starts at offset 4096. A return of 0 counts as failure so the loop cannot spin, and pwrite
// leaves the descriptor's file position untouched.
bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Whether any face of the font at `path` has a family that folds to `family`.
enum class FaceCheck { kMatched, kNoMatch, kUnsupported };

FaceCheck check_faces(const std::string& path, const std::string& family) {
    const auto* file = reinterpret_cast<const FcChar8*>(path.c_str());
    int count = 0;
    FcPattern* first = FcFreeTypeQuery(file, 0, nullptr, &count);
    // The first query also reports how many faces the file holds, which bounds the loop below; a
    // collection with more than 32 is refused.
    if (first == nullptr || count < 1 || count > kMaxFaces) {
        if (first != nullptr) FcPatternDestroy(first);
        return FaceCheck::kUnsupported;
    }
    bool matched = false;
    for (int face = 0; face < count; ++face) {
        // Face 0 reuses the pattern already queried, so the destroy at the end of the first pass
        // also releases `first`. A later face that cannot be read is skipped rather than failing
        // the font.
        FcPattern* pattern = face == 0 ? first : FcFreeTypeQuery(file, face, nullptr, nullptr);
        if (pattern == nullptr) continue;
        FcChar8* name = nullptr;
        // A face can list several family names, for instance one per language, and a match on any
        // of them is enough.
        for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
            if (casefold_utf8(reinterpret_cast<const char*>(name)) == family) matched = true;
        }
        FcPatternDestroy(pattern);
    }
    return matched ? FaceCheck::kMatched : FaceCheck::kNoMatch;
}

}  // namespace

struct NativeSkinFonts::Impl {
    // The order runs from users to resources: the font map goes before the configuration it reads,
    // and both go before the descriptors and links behind their font names. The reservations are
    // dropped last, so the budget stays charged until the rest is released.
    ~Impl() {
        if (font_map != nullptr) g_object_unref(font_map);
        if (config != nullptr) FcConfigDestroy(config);
        for (int fd : descriptors) ::close(fd);
        for (const auto& link : links) ::unlink(link.c_str());
        reservations.clear();
    }
    std::vector<std::shared_ptr<Skin::ResourceReservation>> reservations;
    FcConfig* config = nullptr;
    PangoFontMap* font_map = nullptr;
    std::vector<int> descriptors;
    std::vector<std::string> links;  // the font names fontconfig knows, one per descriptor
    std::uint64_t byte_size = 0;
};

NativeSkinFonts::NativeSkinFonts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NativeSkinFonts::~NativeSkinFonts() = default;

std::uint64_t NativeSkinFonts::byte_size() const {
    return impl_->byte_size;
}

PangoContext* NativeSkinFonts::attach(cairo_t* cr) const {
    // The heap-held shared pointer becomes data of the context and is deleted with it, so the
    // fonts outlive the context even if the caller drops its own reference first. If no context is
    // made, the unique_ptr frees it. The object must already be owned by a shared_ptr, and the
    // caller has to unref the returned context.
    auto owner = std::make_unique<std::shared_ptr<const NativeSkinFonts>>(shared_from_this());
    PangoContext* context = pango_font_map_create_context(impl_->font_map);
    if (context == nullptr) return nullptr;
    g_object_set_data_full(G_OBJECT(context), kOwnerKey, owner.release(), [](gpointer data) {
        delete static_cast<std::shared_ptr<const NativeSkinFonts>*>(data);
    });
    if (cr != nullptr) pango_cairo_update_context(cr, context);
    return context;
}

std::shared_ptr<NativeSkinFonts> load_skin_fonts(
    const Skin::Archive& archive, std::string* error,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, bool* budget_exhausted) {
    // The outputs are reset first because a null result has two meanings: with an empty error the
    // archive simply carries no fonts, with a message loading failed. budget_exhausted becomes
    // true only when a reservation is refused.
    if (budget_exhausted != nullptr) *budget_exhausted = false;
    if (error != nullptr) error->clear();
    auto fail = [&](const char* message) -> std::shared_ptr<NativeSkinFonts> {
        if (error != nullptr) *error = message;
        return nullptr;
    };
    if (archive.resources.size() > kMaxIndexEntries) return fail(kIndexTooLarge);
    if (archive.resources.empty()) return nullptr;
    // The index points into archive.resources, so the archive must stay unchanged during the call.
    std::map<std::uint16_t, const Skin::ResourceIndexEntry*> index;
    for (const auto& entry : archive.resources) {
        if (!index.emplace(entry.id, &entry).second) return fail(kIndexDuplicate);
    }
    auto manifest_entry = index.find(kManifestResource);
    if (manifest_entry == index.end()) return nullptr;
    const auto& manifest_view = manifest_entry->second->data;
    // The bytes present must match the length the index declares, so a truncated resource is
    // refused before parsing.
    if (manifest_view.empty() || manifest_view.size() > kMaxManifestBytes ||
        manifest_view.size() != manifest_entry->second->length) {
        return fail(kManifestSize);
    }
    // With exceptions off, malformed JSON comes back as a discarded value, which the next line
    // turns into an ordinary failure.
    const nlohmann::json manifest = nlohmann::json::parse(manifest_view, nullptr, false, false);
    if (manifest.is_discarded() || !manifest.is_object()) return fail(kManifestFormat);
    const auto schema = manifest.find("schema");
    if (schema == manifest.end() || !schema->is_string() || *schema != kSchema) {
        return fail(kManifestFormat);
    }
    const auto version = manifest.find("version");
    if (version == manifest.end() || !is_version_one(*version)) return fail(kManifestFormat);
    const auto fonts = manifest.find("fonts");
    if (fonts == manifest.end() || !fonts->is_array() || fonts->empty() ||
        fonts->size() > kMaxFonts) {
        return fail(kManifestFormat);
    }

    auto impl = std::make_unique<NativeSkinFonts::Impl>();
    // Without admission the configuration is loaded up front. With it, loading waits until the
    // first reservation is granted, so a refused font does not cost a scan of the system fonts.
    if (!admission) {
        impl->config = FcInitLoadConfigAndFonts();
        if (impl->config == nullptr) return fail(kConfigFailed);
    }
    for (const auto& font : *fonts) {
        if (!font.is_object()) return fail(kIdentityInvalid);
        const auto id_value = font.find("resourceId");
        const auto family_value = font.find("family");
        const auto digest_value = font.find("sha256");
        if (id_value == font.end() || !id_value->is_number_integer() ||
            family_value == font.end() || !family_value->is_string() ||
            digest_value == font.end() || !digest_value->is_string()) {
            return fail(kIdentityInvalid);
        }
        const auto id = resource_id_of(*id_value);
        // Id 902 is the manifest itself and cannot also be a font.
        if (!id || *id < 1 || *id > 999 || *id == kManifestResource) return fail(kIdentityInvalid);
        const auto& family = family_value->get_ref<const std::string&>();
        const auto utf16 = Skin::IcuText::from_utf8(family);
        if (!utf16 || utf16->empty() || utf16->size() > 128) return fail(kIdentityInvalid);
        const std::string folded_family = casefold_utf8(family);
        if (folded_family.empty()) return fail(kIdentityInvalid);

        const auto entry = index.find(static_cast<std::uint16_t>(*id));
        if (entry == index.end()) return fail(kResourceMissing);
        const std::string_view bytes = entry->second->data;
        if (bytes.empty() || bytes.size() > kMaxFontBytes ||
            bytes.size() != entry->second->length) {
            return fail(kResourceSize);
        }
        // The comparison is exact, so a manifest digest in upper-case hex does not match the
        // lower-case text from sha256_hex.
        if (sha256_hex(bytes) != digest_value->get_ref<const std::string&>()) {
            return fail(kDigestMismatch);
        }
        if (admission) {
            // The budget is charged before the bytes are copied, and the reservation lives as long
            // as the font set.
            auto reservation = admission->reserve(bytes.size());
            if (!reservation) {
                if (budget_exhausted != nullptr) *budget_exhausted = true;
                return fail(kOverBudget);
            }
            impl->reservations.push_back(std::move(reservation));
        }
        if (impl->config == nullptr) {
            impl->config = FcInitLoadConfigAndFonts();
            if (impl->config == nullptr) return fail(kConfigFailed);
        }
        const int fd = ::memfd_create("tesselink-skin-font", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0) return fail(kMemfdFailed);
        // The descriptor is recorded before anything else can fail, so the failures below close it
        // through Impl.
        impl->descriptors.push_back(fd);
        impl->byte_size += bytes.size();
        if (!write_all(fd, bytes)) return fail(kWriteFailed);
        // Sealing has to follow the write, since F_SEAL_WRITE blocks further ones. From here the
        // contents and size are fixed, and F_SEAL_SEAL fixes the set of seals as well.
        if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) !=
            0) {
            return fail(kSealFailed);
        }
        // The link resolves only while fd is open and only inside this process, which is why the
        // descriptors are kept for the life of the font set instead of being closed after loading.
        const std::string path =
            FontLinkDirectory::instance().link_to("/proc/self/fd/" + std::to_string(fd));
        if (path.empty()) return fail(kMemfdFailed);
        impl->links.push_back(path);
        const FaceCheck faces = check_faces(path, folded_family);
        if (faces == FaceCheck::kUnsupported) return fail(kFaceCount);
        if (faces == FaceCheck::kNoMatch) return fail(kFamilyMismatch);
        if (!FcConfigAppFontAddFile(impl->config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
            return fail(kAppFontFailed);
        }
    }
    // The FreeType backend is requested explicitly because the next call needs a font map of the
    // PangoFc kind. The configuration is attached once it already holds the skin's fonts.
    impl->font_map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (impl->font_map == nullptr) return fail(kFontMapFailed);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(impl->font_map), impl->config);
    return std::make_shared<NativeSkinFonts>(std::move(impl));
}

namespace Testing {

// Asking for the path creates the directory when there is none yet.
std::string font_link_directory() {
    return FontLinkDirectory::instance().path();
}

}  // namespace Testing

}  // namespace Tesselink::Linux
