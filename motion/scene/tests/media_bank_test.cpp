// Media containers: the manifest checks, the banks and their image lookups with
// the format probe, resource files in a directory, and the capture of a skin's
// scene images.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/thread_signal_stack.h"
#include "motion/scene/media_bank.h"
#include "motion/scene/resource_files.h"
#include "motion/scene/scene_cache.h"
#include "motion/scene/scene_compile.h"
#include "motion/scene/scene_definition.h"
#include "motion/scene/scene_values.h"
#include "motion/scene/tests/support/scene_writer.h"
#include "skin/tests/support/image_writer.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Scene {
namespace {

using nlohmann::json;
namespace F = Fixtures;

// Tests media banks held in process-wide caches. A container is opened as a bank under a key, and
// media_image_bytes then resolves a "key/image/frame" text to image bytes through those caches.
// Checks come in two stages: the manifest is judged when the bank opens, the format, dimensions
// and digest of an image when it is looked up. The caches do not keep a bank alive, so a test must
// hold its bank or scene while it looks images up. Keys for in-memory banks come from an atomic
// counter, which keeps tests in one process off each other's banks.
std::string fresh_key() {
    static std::atomic<int> next{0};
    return "media-test-" + std::to_string(next++);
}

// Opens a bank over container bytes held in memory, as the archive path does.
std::shared_ptr<const Bank> open_bank(const std::string& container, const std::string& key,
                                      Sha256Port port = F::sha256_port()) {
    // The container is copied under shared ownership and that pointer goes into the
    // ContainerSource, so the bytes can outlive this function and the caller's string.
    auto bytes = std::make_shared<const std::string>(container);
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>((*bytes)[i]));
    };
    // The manifest length is a big-endian number in bytes 128 to 131, and the manifest starts at
    // 132. Bytes 00 00 01 2C give 300, so the manifest fills bytes 132 to 431 and the image
    // payload starts at 432. The casts through unsigned char keep bytes from 0x80 up from being
    // sign-extended into the other places.
    const std::uint32_t m = (byte(128) << 24) | (byte(129) << 16) | (byte(130) << 8) | byte(131);
    // open_media_bank runs with the cache mutex held, whereas the tests call media_image_bytes
    // without it. The digest passed along is computed here from the final bytes with the fixture's
    // own function, so it matches the container and does not go through `port`.
    std::lock_guard lock(scene_caches().mutex);
    return open_media_bank({}, key, hex_bytes(F::sha256(*bytes)), m,
                           std::string_view(*bytes).substr(132, m), bytes->size(), std::move(port),
                           ContainerSource{bytes, *bytes});
}

// A scene holding `bank`, as a compile path would make it.
std::shared_ptr<const Definition> scene_of(std::shared_ptr<const Bank> bank) {
    // Only the media field is filled, the rest stays at its defaults. Two scenes made from one
    // bank pointer share that bank, which the capture tests depend on.
    auto scene = std::make_shared<Definition>();
    scene->media = std::move(bank);
    return scene;
}

// The frame part is fixed at 0. Image 1 under "media-test-3" becomes "media-test-3/1/0".
std::string reference_of(const std::string& key, int image) {
    return key + "/" + std::to_string(image) + "/0";
}

// Each case damages or stretches one aspect of a good manifest and states whether the bank may
// still open. Limits are tested in pairs, with the last accepted value next to the first refused
// one, such as 4096 and 4097 images.
TEST(MediaBank, ManifestRules) {
    using Edit = std::function<void(json & manifest, std::string & payload)>;
    const std::vector<F::MediaImage> images = {F::png_media(16, 8), F::png_media(4, 4, {10, 20})};
    const auto image_edit = [](std::size_t index, std::string member, json value) -> Edit {
        // The capture is by value because index, member and value are parameters of the outer
        // lambda and are gone by the time the edit runs.
        return [=](json& m, std::string&) { m["images"][index][member] = value; };
    };
    const auto many = [](std::size_t count) -> Edit {
        return [count](json& m, std::string& payload) {
            // Replaces manifest and payload together, with one byte per image, so 4096 images need
            // just 4096 payload bytes and the count is the thing tested. "G" is no real image,
            // which does not matter here because formats are not probed when a bank opens.
            std::vector<F::MediaImage> list(count, F::MediaImage{"G", 1, 1, 0, {1}});
            m = F::media_manifest(list);
            payload = std::string(count, 'G');
        };
    };
    const struct {
        const char* name;
        Edit edit;
        bool valid;
    } cases[] = {
        {"as written", [](json&, std::string&) {}, true},
        {"version 1.0", [](json& m, std::string&) { m["version"] = 1.0; }, true},
        {"version 2", [](json& m, std::string&) { m["version"] = 2; }, false},
        {"version \"1\"", [](json& m, std::string&) { m["version"] = "1"; }, false},
        {"schema other", [](json& m, std::string&) { m["schema"] = "tesselink.skin-motion"; },
         false},
        {"images an object", [](json& m, std::string&) { m["images"] = json::object(); }, false},
        {"0 images", many(0), false},
        {"4096 images", many(4096), true},
        {"4097 images", many(4097), false},
        {"a gap",
         [](json& m, std::string& p) {
             // The second image moves up by one and a filler byte goes in right after the first,
             // so the stated offset still points at the real image bytes. What remains wrong is
             // the unclaimed byte between the two.
             m["images"][1]["offset"] = m["images"][1]["offset"].get<int>() + 1;
             p.insert(p.begin() + m["images"][0]["length"].get<int>(), 'x');
         },
         false},
        {"an overlap", image_edit(1, "offset", 1), false},
        {"offset 1.0 of the second image",
         [](json& m, std::string&) {
             // The value stays the same and only its JSON type becomes floating point. Like
             // version 1.0 above, a number is accepted by its value, while the text "1" is not.
             m["images"][1]["offset"] = m["images"][1]["offset"].get<double>();
         },
         true},
        {"trailing bytes", [](json&, std::string& p) { p += "x"; }, false},
        {"payload too short", [](json&, std::string& p) { p.pop_back(); }, false},
        {"length 0", image_edit(0, "length", 0), false},
        {"length 33554433", image_edit(1, "length", 33'554'433), false},
        {"width 0", image_edit(0, "width", 0), false},
        {"width 4097", image_edit(0, "width", 4097), false},
        {"4096 × 2048",
         [](json& m, std::string&) {
             // The product of the sides is limited as well as each side: 4096 × 2048 is 8388608
             // pixels and passes, while one more row gives 8392704 and is refused although 2049
             // alone would be a legal height. The PNG behind the entry is really 16 × 8, but that
             // mismatch would show only at a lookup.
             m["images"][0]["width"] = 4096, m["images"][0]["height"] = 2048;
         },
         true},
        {"4096 × 2049",
         [](json& m, std::string&) {
             m["images"][0]["width"] = 4096, m["images"][0]["height"] = 2049;
         },
         false},
        {"loops 100000", image_edit(0, "loops", 100000), true},
        {"loops 100001", image_edit(0, "loops", 100001), false},
        {"loops missing", [](json& m, std::string&) { m["images"][0].erase("loops"); }, false},
        {"duration 0", image_edit(1, "durationsMs", {10, 0}), false},
        {"duration 60001", image_edit(1, "durationsMs", {60001}), false},
        {"duration 60000", image_edit(1, "durationsMs", {60000, 1}), true},
        {"no durations", image_edit(0, "durationsMs", json::array()), false},
        {"4096 durations", image_edit(0, "durationsMs", std::vector<int>(4096, 1)), true},
        {"4097 durations", image_edit(0, "durationsMs", std::vector<int>(4097, 1)), false},
        {"sha256 of 31 bytes", image_edit(0, "sha256", std::string(62, 'a')), false},
        {"sha256 upper case with separators",
         [](json& m, std::string&) {
             std::string hex = m["images"][0]["sha256"];
             std::string odd;
             // A dash after every two digits stretches the 64 characters to 96. Opening a bank
             // accepts such a text, but that says nothing about a later lookup, see
             // ImageDigestMustMatchExactly.
             for (std::size_t i = 0; i < hex.size(); i += 2) odd += hex.substr(i, 2) + "-";
             m["images"][0]["sha256"] = odd;
         },
         true},
        {"extra keys ignored", [](json& m, std::string&) { m["images"][0]["note"] = "x"; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Manifest and payload are rebuilt for each case, so an edit cannot leak into the next
        // one.
        json manifest = F::media_manifest(images);
        std::string payload = images[0].bytes + images[1].bytes;
        c.edit(manifest, payload);
        // The container is assembled after the edit, so its manifest length and digest agree with
        // the edited contents, and a refusal comes from the manifest rules.
        const auto bank = open_bank(F::media_container_of(manifest.dump(), payload), fresh_key());
        EXPECT_EQ(static_cast<bool>(bank), c.valid);
    }
    // A manifest that is no JSON document.
    EXPECT_FALSE(open_bank(F::media_container_of("{\"schema\":", ""), fresh_key()));
}

// A reference needs exactly two slashes, a known key and the index of an existing image.
TEST(MediaBank, ReferencesResolveByKeyAndImage) {
    const std::vector<F::MediaImage> images = {F::png_media(16, 8), F::png_media(4, 4)};
    const std::string key = fresh_key();
    // The bank pointer has to stay in scope during the lookups, since a released bank is no longer
    // found.
    const auto bank = open_bank(F::media_container(images), key);
    ASSERT_TRUE(bank);
    // The index is read as a whole number with leading space or sign allowed but nothing after the
    // digits: " 1" and "+1" give image 1, "1 " gives nothing. Frame 17 still yields the file of
    // image 1, because the bytes returned are those of the whole image and not of one frame.
    const struct {
        const char* name;
        std::string reference;
        int image;  // -1: nothing
    } cases[] = {
        {"image 0", key + "/0/0", 0},
        {"image 1, any frame", key + "/1/17", 1},
        {"one slash", key + "/0", -1},
        {"three slashes", key + "/0/0/0", -1},
        {"empty index", key + "//0", -1},
        {"space and a digit", key + "/ 1/0", 1},
        {"plus sign", key + "/+1/0", 1},
        {"digit and a space", key + "/1 /0", -1},
        {"negative index", key + "/-1/0", -1},
        {"beyond the images", key + "/2/0", -1},
        {"out of int range", key + "/99999999999/0", -1},
        {"not a number", key + "/x/0", -1},
        {"unknown key", key + "x/0/0", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = media_image_bytes(c.reference);
        if (c.image < 0) {
            EXPECT_FALSE(bytes);
        } else {
            ASSERT_TRUE(bytes);
            EXPECT_EQ(*bytes, images[static_cast<std::size_t>(c.image)].bytes);
        }
    }
}

// The probe reads the dimensions from the file's own header and compares them with the manifest. A
// file passes when its format is recognised and both sides agree.
TEST(MediaBank, FormatProbe) {
    namespace Img = Skin::Fixtures;
    const std::string png = Img::solid_png(7, 5, 0xFF336699);
    const std::string gif = Img::gif_image(9, 4, 0x336699, 1, true);
    const std::string bmp = Img::bmp_image(3, 2, std::vector<std::uint32_t>(6, 0x123456));
    std::string bmp_top_down = bmp;
    // A BMP stores its height as a signed little-endian number at byte 22, and a negative one
    // means that rows run from top to bottom. The bytes FE FF FF FF give -2, which has to count as
    // height 2.
    bmp_top_down[22] = static_cast<char>(-2),
    bmp_top_down[23] = bmp_top_down[24] = bmp_top_down[25] = '\xFF';
    std::string png_without_ihdr = png;
    // The signature takes 8 bytes and the chunk length 4, so byte 12 is the first letter of the
    // chunk name and IHDR becomes XHDR.
    png_without_ihdr[12] = 'X';
    std::string plain_webp = F::webp_vp8x_header(5, 6);
    // Byte 15 is the last letter of the first chunk's name, after "RIFF", the size and "WEBP".
    // Changing it turns the extended header into a plain one, which the probe refuses.
    plain_webp[15] = ' ';  // "VP8 "
    // Most refusals come in pairs with an accepted file that differs in one detail. The fill-byte
    // case swaps the first three header bytes for four, adding one extra FF before the marker,
    // which JPEG permits. The overrun case announces a segment of 0x4000, that is 16384 bytes, in
    // a string of 8, so the walk over the segments must stop at the end of the data.
    const struct {
        const char* name;
        std::string bytes;
        int width, height;
        bool accepted;
    } cases[] = {
        {"PNG", png, 7, 5, true},
        {"PNG, one pixel wider", png, 8, 5, false},
        {"PNG without IHDR", png_without_ihdr, 7, 5, false},
        {"APNG", Img::insert_png_chunk(png, "acTL", std::string(8, '\0')), 7, 5, true},
        {"GIF", gif, 9, 4, true},
        {"GIF off by one pixel", gif, 9, 5, false},
        {"GIF87a", "GIF87a" + gif.substr(6), 9, 4, true},
        {"BMP bottom-up", bmp, 3, 2, true},
        {"BMP top-down", bmp_top_down, 3, 2, true},
        {"BMP of other height", bmp, 3, 3, false},
        {"WEBP VP8X", F::webp_vp8x_header(5, 6), 5, 6, true},
        {"WEBP VP8X of other width", F::webp_vp8x_header(5, 6), 6, 6, false},
        {"plain WEBP", plain_webp, 5, 6, false},
        {"JPEG frame first", F::jpeg_header(40, 30, false, false), 40, 30, true},
        {"JPEG with an APP segment first", F::jpeg_header(40, 30, true, false), 40, 30, true},
        {"JPEG width and height swapped", F::jpeg_header(30, 40, false, false), 40, 30, false},
        {"JPEG scan before the frame", F::jpeg_header(40, 30, false, true), 40, 30, false},
        {"JPEG with fill bytes before a marker",
         std::string("\xFF\xD8\xFF\xFF", 4) + F::jpeg_header(40, 30, false, false).substr(3), 40,
         30, true},
        {"JPEG cut inside the frame header", F::jpeg_header(40, 30, false, false).substr(0, 10), 40,
         30, false},
        {"JPEG with a segment running past the end",
         std::string("\xFF\xD8\xFF\xE0\x40\x00\x00\x00", 8), 40, 30, false},
        {"unknown format", std::string(64, 'x'), 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second image is a good PNG that serves as a control: after the first has been
        // refused, it must still resolve.
        const std::vector<F::MediaImage> images = {
            F::MediaImage{c.bytes, c.width, c.height, 0, {100}}, F::png_media(2, 2)};
        const std::string key = fresh_key();
        const auto bank = open_bank(F::media_container(images), key);
        // The bank opens even for an unknown format, since opening does not look into the image
        // bytes.
        ASSERT_TRUE(bank);
        // The second attempt asks again after the result of the first is known. An accepted image
        // must be found again and a refused one must stay refused.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            EXPECT_EQ(static_cast<bool>(media_image_bytes(reference_of(key, 0))), c.accepted);
        }
        // A refused image leaves the rest of its bank usable.
        EXPECT_TRUE(media_image_bytes(reference_of(key, 1)));
        // An index enters the verified set only after its image has passed, so a refusal leaves no
        // trace there.
        EXPECT_EQ(bank->verified.contains(0), c.accepted);
    }
}

// ManifestRules shows that opening a bank tolerates other spellings of a digest. The lookup does
// not: it compares the manifest text with the port's lower-case result as it stands.
TEST(MediaBank, ImageDigestMustMatchExactly) {
    std::vector<F::MediaImage> images = {F::png_media(3, 3), F::png_media(2, 2)};
    json manifest = F::media_manifest(images);
    std::string upper = manifest["images"][0]["sha256"];
    // The cast matters because std::toupper is undefined for negative values, which a plain char
    // can hold.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    manifest["images"][0]["sha256"] = upper;
    const std::string key = fresh_key();
    const auto bank =
        open_bank(F::media_container_of(manifest.dump(), images[0].bytes + images[1].bytes), key);
    ASSERT_TRUE(bank);
    EXPECT_FALSE(media_image_bytes(reference_of(key, 0)));
    EXPECT_TRUE(media_image_bytes(reference_of(key, 1)));
    // One bad image does not mark the bank as failed. That flag is for a container that could not
    // be loaded, as in FailedContainerStaysFailedWhileItsBankLives.
    EXPECT_FALSE(bank->failed);
}

TEST(MediaBank, ProbesAndDigestsEachImageOnce) {
    int digests = 0;
    // The lambda refers to the local counter and is stored with the bank, so `digests` is declared
    // first and outlives the bank pointer.
    const Sha256Port counting = [&](std::string_view bytes) {
        ++digests;
        return F::sha256(bytes);
    };
    const std::vector<F::MediaImage> images = {F::png_media(3, 3), F::png_media(2, 2)};
    const std::string key = fresh_key();
    const auto bank = open_bank(F::media_container(images), key, counting);
    ASSERT_TRUE(bank);
    // Three rounds over two images make six lookups, yet the port runs twice. The later four are
    // answered from the verified set.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(media_image_bytes(reference_of(key, 0)));
        ASSERT_TRUE(media_image_bytes(reference_of(key, 1)));
    }
    EXPECT_EQ(digests, 2);  // a caller-supplied container is not hashed again
    EXPECT_EQ(bank->verified, (std::set<int>{0, 1}));
}

// The caches must neither keep a bank alive nor collect entries for banks that have died.
TEST(MediaBank, LiveBanksAreFoundAndDeadOnesSwept) {
    const std::string container = F::media_container({F::png_media(2, 2)});
    const std::string dead_key = fresh_key();
    // The returned pointer is the last owner, so the bank dies at once and the lookup by its key
    // must find nothing.
    open_bank(container, dead_key).reset();
    EXPECT_FALSE(media_image_bytes(reference_of(dead_key, 0)));
    const std::string live_key = fresh_key();
    const auto live = open_bank(container, live_key);
    // Taken after the last open_bank call, which locks the same mutex itself. The map is read
    // directly below, and find_bank_locked expects its caller to hold the lock.
    std::lock_guard lock(scene_caches().mutex);
    // The entry itself must be gone, not merely expired. Otherwise the map would grow by one entry
    // for each scene ever shown.
    EXPECT_FALSE(scene_caches().banks.contains(dead_key));
    EXPECT_EQ(find_bank_locked(live_key), live);
}

// Resource files of a scratch directory.
class ResourceDirectory : public ::testing::Test {
protected:
    // Writes a file under its resource name, such as resource_007.data for 7, replacing earlier
    // contents, and returns the path for tests that change the file later.
    std::string write(std::uint32_t number, std::string_view bytes) {
        const auto path = dir_.path() / resource_file_name(number);
        // An EXPECT is needed here, as the ASSERT macros of GoogleTest return without a value and
        // do not compile in a function that returns a string.
        EXPECT_TRUE(Testing::write_file(path, bytes));
        return path.string();
    }
    [[nodiscard]] std::string dir() const { return dir_.path().string(); }
    // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
    Testing::TempDir dir_{"tesselink-scene"};
};

// A resource counts only when it is a regular file lying directly in the directory, with a number
// from 1 to 999 and a size within the given bounds.
TEST_F(ResourceDirectory, ResourceFilePath) {
    write(7, "seven");
    write(999, "x");
    write(1, std::string(10, 'a'));
    std::filesystem::create_directory(dir_.path() / "sub");
    Testing::write_file(dir_.path() / "sub" / "resource_002.data", "two");
    // Both links lead to readable files of acceptable size, so being a link is the sole ground for
    // refusal. Their names are well formed too.
    std::filesystem::create_symlink(dir_.path() / "resource_007.data",
                                    dir_.path() / "resource_008.data");
    std::filesystem::create_symlink(dir_.path() / "sub" / "resource_002.data",
                                    dir_.path() / "resource_002.data");
    std::filesystem::create_directory(dir_.path() / "resource_003.data");
    // Results are compared in canonical form, because the temporary directory may itself be
    // reached through a link on some systems.
    const std::string canonical = std::filesystem::canonical(dir_.path()).generic_string();
    // Both size bounds are inclusive: the 10 bytes of resource 1 pass for 10 to 10, but fail for
    // 11 to 100 and for 1 to 9.
    const struct {
        const char* name;
        std::uint32_t number;
        std::uint64_t min, max;
        std::string want;  // empty: refused
    } cases[] = {
        {"resource 7", 7, 1, 100, canonical + "/resource_007.data"},
        {"resource 999", 999, 1, 100, canonical + "/resource_999.data"},
        {"resource 0", 0, 0, 100, ""},
        {"resource 1000", 1000, 0, 100, ""},
        {"missing", 4, 0, 100, ""},
        {"a symbolic link to a valid file", 8, 1, 100, ""},
        {"a symbolic link to a file in a subdirectory", 2, 1, 100, ""},
        {"a directory", 3, 0, 100, ""},
        {"smallest size met", 1, 10, 10, canonical + "/resource_001.data"},
        {"too small", 1, 11, 100, ""},
        {"too large", 1, 1, 9, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal is an empty optional, which value_or turns into the empty string that the
        // table uses for it.
        EXPECT_EQ(resource_file_path(dir(), c.number, c.min, c.max).value_or(""), c.want);
    }
    // A directory reached through a symbolic link still holds its files directly.
    const auto linked = dir_.path() / "linked";
    std::filesystem::create_directory_symlink(dir_.path(), linked);
    EXPECT_EQ(resource_file_path(linked.string(), 7, 1, 100).value_or(""),
              canonical + "/resource_007.data");
}

// The second argument is a limit, not a count to read. Five bytes with limit 4 give an empty
// string instead of "1234", so a caller cannot mistake a cut file for a whole one. An empty, a
// missing and an oversized file look the same in the result.
TEST_F(ResourceDirectory, ReadFileBytes) {
    const std::string path = write(5, "12345");
    const std::string empty = write(6, "");
    EXPECT_EQ(read_file_bytes(path, 5), "12345");
    EXPECT_EQ(read_file_bytes(path, 4), "");
    EXPECT_EQ(read_file_bytes(empty, 5), "");
    EXPECT_EQ(read_file_bytes(dir() + "/none", 5), "");
}

// A container whose digest does not match marks its bank as failed, and the mark lasts as long as
// the bank, even when the file is put right.
TEST_F(ResourceDirectory, FailedContainerStaysFailedWhileItsBankLives) {
    const std::vector<F::MediaImage> images = {F::png_media(2, 2)};
    const std::string media = F::media_container(images);
    const std::string container = F::scene_container(
        F::scene_document(json::array({F::node("image", json::array({F::keyframe(0, 0)}))}))
            .dump());
    write(1, container);
    const std::string media_path = write(2, media);
    std::string error;
    auto scene = compile_from_directory(F::scene_reference(container, media), dir(),
                                        F::sha256_port(), &error);
    ASSERT_TRUE(scene) << error;

    // The directory path reads and hashes the container at the first image.
    std::string corrupted = media;
    // Flipping one bit of the last byte leaves the size and the manifest intact, so the corruption
    // can be noticed only by hashing the container.
    corrupted.back() = static_cast<char>(corrupted.back() ^ 1);
    Testing::write_file(media_path, corrupted);
    const std::string reference = reference_of(scene->media->key, 0);
    EXPECT_FALSE(media_image_bytes(reference));
    EXPECT_TRUE(scene->media->failed);
    // The good bytes are back on disk, but the failed bank does not read the file again.
    Testing::write_file(media_path, media);
    EXPECT_FALSE(media_image_bytes(reference));

    // A new compilation shares the failed bank as long as it lives.
    const std::shared_ptr<const Bank> bank = scene->media;
    scene.reset();
    const auto again = compile_from_directory(F::scene_reference(container, media), dir(),
                                              F::sha256_port(), &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->media, bank);
    EXPECT_FALSE(media_image_bytes(reference));
}

TEST_F(ResourceDirectory, FileBackedBankLoadsAndVerifiesOnce) {
    int digests = 0;
    const Sha256Port counting = [&](std::string_view bytes) {
        ++digests;
        return F::sha256(bytes);
    };
    const std::vector<F::MediaImage> images = {F::png_media(2, 2), F::png_media(3, 3)};
    const std::string media = F::media_container(images);
    const std::string container = F::scene_container(
        F::scene_document(json::array({F::node("image", json::array({F::keyframe(0, 1)}))}))
            .dump());
    write(1, container);
    write(2, media);
    const auto scene =
        compile_from_directory(F::scene_reference(container, media), dir(), counting, nullptr);
    ASSERT_TRUE(scene);
    // Compiling uses the same port, so the counter restarts here to cover the lookups alone.
    digests = 0;
    // Four lookups cause three digests: the first loads and hashes the container and its own
    // image, the second hashes the other image, and the second round hashes nothing.
    for (int round = 0; round < 2; ++round) {
        for (int image = 0; image < 2; ++image) {
            const auto bytes = media_image_bytes(reference_of(scene->media->key, image));
            ASSERT_TRUE(bytes);
            EXPECT_EQ(*bytes, images[static_cast<std::size_t>(image)].bytes);
        }
    }
    EXPECT_EQ(digests, 3);  // the container once, each image once
}

TEST_F(ResourceDirectory, ThreadsShareOneLoadOfAFileBackedBank) {
    // Atomic because the port may run on whichever thread gets to an image first.
    std::atomic<int> digests{0};
    const Sha256Port counting = [&](std::string_view bytes) {
        digests.fetch_add(1);
        return F::sha256(bytes);
    };
    const std::vector<F::MediaImage> images = {F::png_media(2, 2), F::png_media(3, 3)};
    const std::string media = F::media_container(images);
    const std::string container = F::scene_container(
        F::scene_document(json::array({F::node("image", json::array({F::keyframe(0, 1)}))}))
            .dump());
    write(1, container);
    write(2, media);
    const auto scene =
        compile_from_directory(F::scene_reference(container, media), dir(), counting, nullptr);
    ASSERT_TRUE(scene);
    digests = 0;
    std::atomic<int> resolved{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value since the loop changes it; the rest is captured by
        // reference, which holds because the threads are joined before those locals go.
        threads.push_back(Linux::start_thread("tl-test-media", [&, i] {
            for (int round = 0; round < 8; ++round) {
                // Odd and even threads start on different images, so both are requested while the
                // container may still be loading. The threads count successes instead of
                // asserting, and 4 threads with 8 rounds must reach 32.
                if (media_image_bytes(reference_of(scene->media->key, (i + round) % 2))) {
                    resolved.fetch_add(1);
                }
            }
        }));
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(resolved.load(), 32);
    EXPECT_EQ(digests.load(), 3);  // the container once, each image once
}

// Capturing walks the scenes in order and lists the images of each distinct bank once, in manifest
// order.
TEST(MediaBank, CaptureSkipsRepeatsAndSharedContainers) {
    const std::vector<F::MediaImage> images = {F::png_media(2, 2), F::png_media(3, 3, {5, 5})};
    const std::string key = fresh_key();
    const auto bank = open_bank(F::media_container(images), key);
    const auto other_key = fresh_key();
    const auto other = open_bank(F::media_container({F::png_media(4, 4)}), other_key);
    ASSERT_TRUE(bank && other);
    const auto first = scene_of(bank);
    const auto sharing = scene_of(bank);  // another scene over the same container
    const auto third = scene_of(other);
    // A marker text shows that a successful capture does not write to the error string.
    std::string error = "untouched";
    // The null entry, the repeated scene and the second scene over the same bank add nothing,
    // which leaves two images of the first bank and one of the other.
    const auto captured = capture_media({nullptr, first, first, sharing, third}, &error);
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(captured.size(), 3u);
    const std::string prefix(kMediaUrlPrefix);
    EXPECT_EQ(captured[0].url, prefix + key + "/0/0");
    EXPECT_EQ(captured[1].url, prefix + key + "/1/0");
    EXPECT_EQ(captured[2].url, prefix + other_key + "/0/0");
    EXPECT_EQ(captured[1].image, bank->images[1]);
    EXPECT_EQ(*captured[0].bytes, images[0].bytes);
    EXPECT_EQ(*captured[1].bytes, images[1].bytes);
    // An empty result is also what a failure returns. The caller can tell them apart by the error
    // text, which stays unchanged when there was simply nothing to capture.
    EXPECT_TRUE(capture_media({}, &error).empty());
    EXPECT_EQ(error, "untouched");
}

// Capturing is all or nothing: one image that does not resolve discards the images of the good
// scene before it as well.
TEST(MediaBank, CaptureFailsOnAnImageThatDoesNotResolve) {
    const std::string key = fresh_key();
    const auto bank = open_bank(F::media_container({F::png_media(2, 2), F::png_media(3, 3)}), key);
    // The second image claims other dimensions than its file has.
    std::vector<F::MediaImage> images = {F::png_media(2, 2), F::png_media(3, 3)};
    // The file is 3 pixels wide. The bank still opens, and the mismatch is met when the capture
    // looks the image up.
    images[1].width = 4;
    const auto refusing = open_bank(F::media_container(images), fresh_key());
    std::string error;
    EXPECT_TRUE(capture_media({scene_of(bank), scene_of(refusing)}, &error).empty());
    EXPECT_EQ(error, kMediaCaptureError);
    // The error pointer is optional, so a failing capture must cope with null.
    EXPECT_TRUE(capture_media({scene_of(refusing)}, nullptr).empty());
}

TEST(MediaBank, CaptureBudgetOf128MiB) {
    // Three images of 32 MiB, one of 32 MiB - 10 and a GIF of 10 bytes reach
    // 134217728 bytes exactly; one byte more is over.
    const std::string gif = Skin::Fixtures::gif_image(16, 16, 0, 1, true).substr(0, 10);
    // The first pass hits the budget exactly and must return five images, the second exceeds it by
    // one byte and must return none.
    for (const std::size_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        std::vector<F::MediaImage> images;
        for (int i = 0; i < 4; ++i) {
            // 33554432 is also the largest length a single image may have, so the budget cannot be
            // reached with fewer than four images. The last PNG gives up 10 bytes to make room for
            // the GIF.
            const std::size_t size = 33'554'432 - (i == 3 ? 10 : 0);
            images.push_back(F::MediaImage{F::png_header(16, 16, size), 16, 16, 0, {100}});
        }
        // Ten bytes are enough for the GIF probe: six of signature and two for each side. The
        // padding byte changes the size but not what the probe reads.
        images.push_back(F::MediaImage{gif + std::string(extra, '\0'), 16, 16, 0, {100}});
        const auto bank = open_bank(F::media_container(images), fresh_key());
        // The budget belongs to the capture, so a bank of this size still opens. open_bank skips
        // the container limit that compile_from_archive applies.
        ASSERT_TRUE(bank);
        std::string error;
        const auto captured = capture_media({scene_of(bank)}, &error);
        EXPECT_EQ(captured.size(), extra == 0 ? 5u : 0u);
        EXPECT_EQ(error, extra == 0 ? "" : std::string(kMediaCaptureError));
    }
}

}  // namespace
}  // namespace Tesselink::Scene
