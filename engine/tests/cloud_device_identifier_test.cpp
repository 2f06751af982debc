#include "engine/cloud_device_identifier.h"

#include <gtest/gtest.h>

namespace Tesselink::Linux {
namespace {

TEST(CloudDeviceIdentifier, ReadsOsReleaseValues) {
    struct Case {
        const char* name;
        const char* content;
        const char* key;
        const char* want;
    };
    const Case cases[] = {
        {"plain", "NAME=Debian\nID=debian\n", "ID", "debian"},
        {"double quotes", "VERSION_ID=\"12\"\n", "VERSION_ID", "12"},
        {"single quotes", "VERSION_ID='12'\n", "VERSION_ID", "12"},
        {"quote at one end", "VERSION_ID=\"12\n", "VERSION_ID", "\"12"},
        {"mixed quotes", "VERSION_ID=\"12'\n", "VERSION_ID", "\"12'"},
        {"lone quote", "ID=\"\n", "ID", "\""},
        {"empty quotes", "ID=\"\"\n", "ID", ""},
        {"first line wins", "ID=a\nID=b\n", "ID", "a"},
        {"longer key is another key", "ID_LIKE=ubuntu\nID=debian", "ID", "debian"},
        {"key must start the line", " ID=x\n", "ID", ""},
        {"absent", "NAME=Debian\n", "ID", ""},
        {"empty text", "", "ID", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(os_release_value(c.content, c.key), c.want);
    }
}

TEST(CloudDeviceIdentifier, PicksTheFirstRealHardwareAddress) {
    struct Case {
        const char* name;
        std::vector<InterfaceAddress> addresses;
        const char* want;
    };
    const Case cases[] = {
        {"loopback and zero only",
         {{true, {0, 0, 0, 0, 0, 0}}, {false, {0, 0, 0, 0, 0, 0}}, {false, {}}},
         ""},
        {"first usable",
         {{true, {1, 2, 3, 4, 5, 6}}, {false, {0x0a, 0xbc, 0, 0, 0x01, 0xff}}, {false, {7}}},
         "0A:BC:00:00:01:FF"},
        {"too long", {{false, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {false, {0xab}}}, "AB"},
        {"none", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hardware_address_text(c.addresses), c.want);
    }
}

TEST(CloudDeviceIdentifier, IsAStableLowerCaseDigest) {
    const std::string id = cloud_device_identifier();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(cloud_device_identifier(), id);
}

}  // namespace
}  // namespace Tesselink::Linux
