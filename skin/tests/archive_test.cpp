/*
 * Checks that white space is trimmed by its Unicode meaning, and that resource views point into
 * the archive's shared payload instead of holding copies.
 */
#include "skin/archive.h"

#include <gtest/gtest.h>

#include "skin/skin_file.h"
#include "skin/tests/support/container_writer.h"

namespace Tesselink::Skin {
namespace {

using Fixtures::ContainerResource;
using Fixtures::ContainerSpec;

TEST(Archive, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* name;
        std::u16string input;
        std::u16string want;
    };
    const Case cases[] = {
        {"empty", u"", u""},
        {"only spaces", u"   ", u""},
        {"ascii", u"  a b  ", u"a b"},
        {"ideographic space and tab", u"\u3000\t皮肤\u3000", u"皮肤"},
        {"no-break space and line separator", u"\u00a0x\u2028", u"x"},
        {"zero-width space is not white space", u"\u200bx", u"\u200bx"},
        {"lone surrogate kept", u"\xd800 ", u"\xd800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_white_space(c.input), c.want);
    }
}

TEST(Archive, ResourceViewsOutliveTheArchiveThroughItsPayload) {
    ContainerSpec spec;
    spec.resources = {ContainerResource(7, 2, "seven"), ContainerResource(9, 0, ""),
                      ContainerResource(3, 1, "three")};
    spec.declared_size = 100;
    std::string error;
    auto archive = admit_skin_bytes(Fixtures::write_container(spec), 0, &error);
    ASSERT_TRUE(archive) << error;
    const ResourceIndexEntry* empty = find_resource(*archive, 9);
    ASSERT_NE(empty, nullptr);
    // A zero-length resource is still found, with empty data; only an id missing from the index
    // gives null.
    EXPECT_EQ(empty->length, 0u);
    EXPECT_TRUE(empty->data.empty());
    EXPECT_EQ(find_resource(*archive, 4), nullptr);

    // This copy of the shared pointer keeps the bytes alive after the archive is reset. Without it
    // the views read below could dangle.
    std::shared_ptr<const std::string> payload = archive->payload;
    const std::vector<ResourceIndexEntry> resources = archive->resources;
    archive.reset();
    EXPECT_EQ(resources[0].data, "seven");
    EXPECT_EQ(resources[2].data, "three");
    // "seven" takes five bytes and resource 9 none, so "three" starts 5 bytes into the data, which
    // follows the 36-byte header. Comparing addresses shows that the view still refers to the
    // payload.
    EXPECT_EQ(resources[2].data.data(), payload->data() + 36 + 5);
}

}  // namespace
}  // namespace Tesselink::Skin
