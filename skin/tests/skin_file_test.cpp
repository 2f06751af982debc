#include "skin/skin_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/theme_builder.h"

namespace Tesselink::Skin {
namespace {

using Fixtures::ContainerResource;
using Fixtures::ContainerSpec;

constexpr std::uint32_t kBudget = 64 << 20;

std::shared_ptr<std::string> shared(std::string bytes) {
    return std::make_shared<std::string>(std::move(bytes));
}

ContainerSpec two_resources() {
    ContainerSpec spec;
    spec.resources = {ContainerResource(1, 5, "first"), ContainerResource(7, 1, "second resource")};
    spec.declared_size = 1000;
    return spec;
}

std::string with_resource(std::uint16_t id, std::optional<std::uint32_t> offset,
                          std::optional<std::uint32_t> length) {
    ContainerSpec spec = two_resources();
    spec.resources.push_back(ContainerResource(id, 0, "", offset, length));
    return Fixtures::write_container(spec);
}

std::string header_only(std::size_t size) {
    std::string file = Fixtures::write_container(two_resources());
    file.resize(size);
    return file;
}

TEST(SkinFile, RefusesEachFaultWithItsText) {
    struct Case {
        const char* name;
        std::shared_ptr<std::string> file;
        std::string want;
        std::uint32_t budget = kBudget;
    };
    const std::string container = Fixtures::write_container(two_resources());
    // The payload of two_resources is 24 + 20 bytes: the data area starts at 24.
    std::vector<Case> cases = {
        {"no buffer", nullptr, "皮肤文件过短"},
        {"empty buffer", shared(""), "皮肤文件过短"},
        {"over 128 MiB", shared(std::string(0x8000001, 'x')), "皮肤压缩包大小超出安全上限"},
        {"656 bytes", shared(header_only(656)), "皮肤文件过短"},
        {"657 bytes with one byte of zlib", shared(header_only(657)), "zlib 解压失败"},
        {"wrong magic", shared([] {
             ContainerSpec spec = two_resources();
             spec.magic = 0x0815B507;
             return Fixtures::write_container(spec);
         }()),
         "无效皮肤签名"},
        {"declared size 0", shared([] {
             ContainerSpec spec = two_resources();
             spec.declared_size = 0;
             return Fixtures::write_container(spec);
         }()),
         "皮肤解压大小超出安全上限"},
        {"declared size 0x10000001", shared([] {
             ContainerSpec spec = two_resources();
             spec.declared_size = 0x10000001;
             return Fixtures::write_container(spec);
         }()),
         "皮肤解压大小超出安全上限"},
        {"inflates one byte past the declared size", shared([] {
             ContainerSpec spec = two_resources();
             spec.declared_size = 43;
             return Fixtures::write_container(spec);
         }()),
         "皮肤解压大小超出安全上限"},
        {"255 MiB of zeros behind a small declared size", shared([] {
             ContainerSpec spec;
             spec.compressed = Fixtures::zlib_of_zeros(std::size_t{255} << 20);
             spec.declared_size = 3685;
             return Fixtures::write_container(spec);
         }()),
         "皮肤解压大小超出安全上限"},
        {"truncated zlib", shared(container.substr(0, container.size() - 6)), "zlib 解压失败"},
        {"not zlib", shared([] {
             ContainerSpec spec = two_resources();
             spec.compressed = "this is not a zlib stream";
             return Fixtures::write_container(spec);
         }()),
         "zlib 解压失败"},
        {"zlib of nothing", shared([] {
             ContainerSpec spec = two_resources();
             spec.payload = "";
             return Fixtures::write_container(spec);
         }()),
         "zlib 解压失败"},
        {"index longer than the payload", shared([] {
             ContainerSpec spec = two_resources();
             spec.count = 4;  // 48 index bytes, 44 inflated
             return Fixtures::write_container(spec);
         }()),
         "解压后长度不足以容纳资源索引"},
        {"end one byte past the payload", shared(with_resource(31, 20, 1)), "资源 31 越界"},
        {"offset past the payload", shared(with_resource(65535, 0x7FFFFFFF, 1)), "资源 65535 越界"},
        // 36 + 0xFFFFFFF0 + 20 is 36 + 4 in 32 bits: well inside the 56-byte payload.
        {"offset and length wrap in 32 bits", shared(with_resource(9, 0xFFFFFFF0u, 20)),
         "资源 9 越界"},
        {"file buffer over budget", shared(container), "皮肤构造资源超出预算", 100},
        {"inflated payload over budget", shared([] {
             ContainerSpec spec;
             spec.resources = {ContainerResource(1, 0, std::string(1 << 20, 'z'))};
             return Fixtures::write_container(spec);
         }()),
         "皮肤构造资源超出预算", 300000},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto admission = std::make_shared<ResourceAdmission>(c.budget);
        // A lease held across the call shows that nothing else is left behind.
        auto held = admission->reserve(1);
        std::string error = "untouched";
        auto file = c.file;
        EXPECT_FALSE(admit_skin_file(std::move(file), 0, &error, admission));
        EXPECT_EQ(error, c.want);
        EXPECT_EQ(admission->used(), 1u);
        EXPECT_FALSE(admit_skin_file(c.file, 0, nullptr, admission));
        EXPECT_EQ(admission->used(), 1u);
    }
}

TEST(SkinFile, StopsInflatingAtTheDeclaredSize) {
    // Zeros compress a thousandfold: the file is small, the stream is not.
    ContainerSpec spec;
    spec.compressed = Fixtures::zlib_of_zeros(std::size_t{255} << 20);
    spec.declared_size = 3685;
    const std::string file = Fixtures::write_container(spec);
    auto admission = std::make_shared<ResourceAdmission>(0xC0000000u);
    std::string error;
    EXPECT_FALSE(admit_skin_file(shared(file), 0, &error, admission));
    EXPECT_EQ(error, "皮肤解压大小超出安全上限");
    EXPECT_EQ(admission->used(), 0u);
    // The file's own buffer and one window past the declared size, no more.
    EXPECT_LE(admission->peak(), file.size() + 3685 + 2 * 32768);
}

TEST(SkinFile, StopsAZlibBombAtTheInflatedLimit) {
    // 256 MiB and one more 32 KiB step of zeros, in a file of a few hundred KiB.
    ContainerSpec spec;
    spec.compressed = Fixtures::zlib_of_zeros(kSkinInflatedLimit + 32768);
    spec.declared_size = kSkinInflatedLimit;
    const std::string file = Fixtures::write_container(spec);
    ASSERT_LT(file.size(), 1u << 20);
    auto admission = std::make_shared<ResourceAdmission>(0xC0000000u);
    std::string error;
    EXPECT_FALSE(admit_skin_file(shared(file), 0, &error, admission));
    EXPECT_EQ(error, "皮肤解压大小超出安全上限");
    EXPECT_EQ(admission->used(), 0u);
    // The output doubles up to 256 MiB; the old lease overlaps the new one only
    // while its buffer moves, so the peak stays below 256 + 128 MiB plus the file.
    EXPECT_GE(admission->peak(), kSkinInflatedLimit);
    EXPECT_LE(admission->peak(), kSkinInflatedLimit + kSkinInflatedLimit / 2 + (1u << 20));
}

TEST(SkinFile, AdmitsANativeContainer) {
    ContainerSpec spec = two_resources();
    spec.version = 3;
    spec.header_byte_5 = 0x55;
    spec.header_word_6 = 0x1234;
    spec.header_word_8 = 0xBEEF;
    spec.blob_560 = std::string("\x01\x00\x02", 3);
    spec.blob_592 = "blob";
    spec.resources.push_back(ContainerResource(1, 9, "", 0x7FFFFFFF));
    const std::string file = Fixtures::write_container(spec) + "trailing bytes are ignored";
    auto admission = std::make_shared<ResourceAdmission>(kBudget);
    std::string error = "untouched";
    auto archive = admit_skin_file(shared(file), 1, &error, admission);
    ASSERT_TRUE(archive) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(archive->magic, kNativeSkinMagic);
    EXPECT_EQ(archive->version, 3);
    EXPECT_EQ(archive->header_byte_5, 0x55);
    EXPECT_EQ(archive->header_word_6, 0x1234);
    EXPECT_EQ(archive->header_word_8, 0xBEEF);
    EXPECT_EQ(archive->resource_count, 3);
    EXPECT_EQ(archive->declared_size, 1000u);
    EXPECT_EQ(archive->payload_size, file.size() - 656);
    EXPECT_EQ(archive->header_blob_560, std::string("\x01\x00\x02", 3) + std::string(29, '\0'));
    EXPECT_EQ(archive->header_blob_592, "blob" + std::string(60, '\0'));
    EXPECT_FALSE(archive->is_theme);
    EXPECT_EQ(archive->variant, "");
    EXPECT_EQ(*archive->payload, Fixtures::container_payload(spec));
    ASSERT_EQ(archive->resources.size(), 3u);
    EXPECT_EQ(archive->resources[0].id, 1);
    EXPECT_EQ(archive->resources[0].kind, 5);
    EXPECT_EQ(archive->resources[0].offset, 0u);
    EXPECT_EQ(archive->resources[0].data, "first");
    EXPECT_EQ(archive->resources[1].offset, 5u);
    EXPECT_EQ(archive->resources[1].data, "second resource");
    EXPECT_EQ(archive->resources[2].kind, 9);
    EXPECT_TRUE(archive->resources[2].data.empty());
    EXPECT_EQ(find_resource(*archive, 1), &archive->resources[0]);
    // The file is released; the payload's lease is exactly its capacity.
    EXPECT_EQ(admission->used(), archive->payload->capacity());
    archive.reset();
    EXPECT_EQ(admission->used(), 0u);
}

TEST(SkinFile, AdmitsEdgeContainers) {
    struct Case {
        const char* name;
        std::function<void(ContainerSpec&)> edit;
        std::size_t resources;
    };
    const Case cases[] = {
        {"no resources, payload present", [](ContainerSpec& s) { s.count = 0; }, 0},
        {"declared size at its limit", [](ContainerSpec& s) { s.declared_size = 0x10000000; }, 2},
        {"declared size exactly the inflated size", [](ContainerSpec& s) { s.declared_size = 44; },
         2},
        {"end exactly at the payload end",
         [](ContainerSpec& s) { s.resources.push_back(ContainerResource(4, 0, "", 19, 1)); }, 3},
        {"repeated ids", [](ContainerSpec& s) { s.resources.push_back(s.resources[0]); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContainerSpec spec = two_resources();
        c.edit(spec);
        for (const bool budgeted : {true, false}) {
            auto admission = budgeted ? std::make_shared<ResourceAdmission>(kBudget) : nullptr;
            std::string error;
            auto archive =
                admit_skin_file(shared(Fixtures::write_container(spec)), 0, &error, admission);
            ASSERT_TRUE(archive) << error;
            EXPECT_EQ(archive->resources.size(), c.resources);
        }
    }
}

TEST(SkinFile, AdmitsUnbudgetedBytesOfBothFormats) {
    std::string error;
    auto native = admit_skin_bytes(Fixtures::write_container(two_resources()), 0, &error);
    ASSERT_TRUE(native) << error;
    EXPECT_EQ(native->resources.size(), 2u);
    EXPECT_EQ(std::get_deleter<AdmittedBufferDeleter<std::string>>(native->payload)->reservation,
              nullptr);
    for (const int appearance : {0, 1}) {
        auto theme = admit_skin_bytes(Fixtures::ThemeBuilder().zip(), appearance, &error);
        ASSERT_TRUE(theme) << error;
        EXPECT_EQ(theme->variant, appearance ? "dark" : "light");
    }
    EXPECT_FALSE(admit_skin_bytes("", 0, &error));
    EXPECT_EQ(error, "皮肤文件过短");
}

TEST(SkinFile, AFileReadIntoAnAdmittedBufferIsNotPaidForTwice) {
    const std::string zip = Fixtures::ThemeBuilder().zip();
    auto admission = std::make_shared<ResourceAdmission>(kBudget);
    // How the installed-skin code reads a package: into a filled admitted string.
    auto buffer = make_admitted_filled_string(admission, zip.size(), '\0');
    std::copy(zip.begin(), zip.end(), buffer->begin());
    const std::string* object = buffer.get();
    std::string error;
    auto archive = admit_skin_file(std::move(buffer), 0, &error, admission);
    ASSERT_TRUE(archive) << error;
    EXPECT_EQ(archive->payload.get(), object);
    EXPECT_EQ(admission->used(), zip.size());
    archive.reset();
    EXPECT_EQ(admission->used(), 0u);
}

TEST(SkinFile, InflateKeepsTheLeaseEqualToTheCapacity) {
    for (const std::size_t size :
         {std::size_t{10}, std::size_t{32768}, std::size_t{100000}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        std::string plain(size, 'a');
        for (std::size_t i = 0; i < size; i += 7) plain[i] = static_cast<char>(i);
        const std::string compressed = Fixtures::zlib_compress(plain);
        auto admission = std::make_shared<ResourceAdmission>(kBudget);
        std::string error;
        auto output = inflate_bounded(static_cast<std::uint32_t>(compressed.size()),
                                      reinterpret_cast<const unsigned char*>(compressed.data()),
                                      &error, admission);
        ASSERT_TRUE(output) << error;
        EXPECT_EQ(**output, plain);
        const auto* deleter = std::get_deleter<AdmittedBufferDeleter<std::string>>(*output);
        ASSERT_NE(deleter, nullptr);
        // A payload that fits the string's own inline buffer never grew and holds a 0-byte lease.
        const std::uint64_t want = size <= 15 ? 0 : (*output)->capacity();
        EXPECT_EQ(deleter->reservation->bytes, want);
        EXPECT_EQ(admission->used(), want);
    }
}

}  // namespace
}  // namespace Tesselink::Skin
