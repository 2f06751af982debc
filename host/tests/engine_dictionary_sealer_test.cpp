#include "host/engine_dictionary_sealer.h"

#include <gtest/gtest.h>

#include <optional>

#include "host/tests/user_data_fixture.h"

namespace Tesselink::Linux {
namespace {

using namespace UserData::Testing;

// The sealer's thread has written the marker once it is gone; a seal that
// cannot sync a copy leaves no marker, so the next start compares again.
TEST(EngineDictionarySealer, HasWrittenTheMarkerWhenGoneOrNoneWhenACopyIsMissing) {
    const TempDir root;
    write_file(root.path() / "Engine" / "pycore.lexon", "core dictionary");
    const UserData::SeedSeal good{
        {root.path() / "Engine" / "pycore.lexon"}, root.path() / ".seed", std::string(64, 'a')};
    std::optional<EngineDictionarySealer> sealer(std::in_place, good);
    sealer.reset();
    EXPECT_EQ(read_file(root.path() / ".seed"), std::string(64, 'a'));

    UserData::SeedSeal missing = good;
    missing.copies.push_back(root.path() / "Engine" / "gone.lexon");
    missing.marker = root.path() / ".seed-missing";
    sealer.emplace(missing);
    sealer.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing.marker)));
}

}  // namespace
}  // namespace Tesselink::Linux
