/*
 * Checks how the owner's state accepts, reads and writes the JSON documents that say which
 * dictionary file serves each type. The fixture initializes the state first, then the tests hand
 * documents to parse_actual_mapping, files in the lane to read_actual_mapping, and snapshots to
 * write_actual_mapping. Parsing takes JSON from memory but judges it against real generation
 * directories on disk. The writing tests compare the files with the mappings the state holds in
 * memory, because a refused write must leave both as they were. Rows of a table share one state
 * and one data root, so what a row leaves on disk matters to the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "dictionary/tests/owner_storage_fixture.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using namespace Tesselink::Linux::UserDictionary::Testing;
using nlohmann::json;
namespace fs = std::filesystem;

class OwnerMapping : public OwnerStorage {
protected:
    // The base SetUp has to come first, since state_ is used straight after it. A fatal failure
    // here makes googletest skip the test body, so the tests can rely on the "legacy_mapping"
    // status.
    void SetUp() override {
        OwnerStorage::SetUp();
        state_->initialize();
        ASSERT_STREQ(state_->status.load(), "legacy_mapping");
    }

    // A complete document in which only the list varies; callers spoil one member at a time, so a
    // refusal points at that member. The root is the state's own text, byte for byte, which the
    // trailing slash row depends on.
    json document(json dictionaries) const {
        return {{"dictionaries", std::move(dictionaries)},
                {"engine_epoch", "epoch-1"},
                {"kind", "native_user_dictionary_actual"},
                {"mapping_revision", 3},
                {"schema_version", 1},
                {"user_root", state_->user_root.native()}};
    }

    // Checks nothing, so rows can pass unknown types and bad paths through it.
    static json entry(std::int64_t type, std::string path) {
        return {{"path", std::move(path)}, {"type", type}};
    }

    // The lane-relative text of a generation file.
    std::string relative(const fs::path& path) const {
        // Purely lexical: the disk is not consulted and links are not resolved. With the user root
        // as base, "<root>/dict/Engine/pyuser.lexon" gives "dict/Engine/pyuser.lexon", the form
        // documents use.
        return path.lexically_relative(state_->user_root).generic_string();
    }
};

// Covers three outcomes: accepted, refused by returning false, and raised as
// OwnerStorageMemberError. The generation copies are laid out first because acceptance depends on
// the directory and its "generation.json" agreeing.
TEST_F(OwnerMapping, DocumentsAreAcceptedOnlyForPlacesTheOwnerVouchesFor) {
    fs::path generation;
    const Mapping staged = make_generation(*state_, "epoch-1", canonical_mapping(), &generation);
    // Element 0 is the pinyin file, so its path can be paired with kPinyinType in the rows below.
    const std::string pinyin_in_generation = relative(staged[0].path);
    fs::path older;
    // The documents name "epoch-1", yet the row using this "epoch-0" generation is accepted: a
    // generation must match its own record, not the document's epoch.
    const Mapping older_staged = make_generation(*state_, "epoch-0", canonical_mapping(), &older);

    // Generation directories that do not match their records.
    const auto copy_generation = [&](const fs::path& to, json record_edits) {
        // fs::copy creates the last directory but not its missing parents, so these are made
        // beforehand.
        fs::create_directories(to.parent_path());
        fs::copy(generation, to, fs::copy_options::recursive);
        // The edits go over the copied record, so members a caller does not name keep the values
        // of the genuine generation, such as "epoch-1".
        json record = json::parse(Tesselink::Testing::read_file(to / "generation.json"));
        for (const auto& [name, value] : record_edits.items()) record[name] = value;
        fs::remove(to / "generation.json");
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a lambda that
        // returns a value.
        EXPECT_TRUE(publish_private_file(state_->user_root, to / "generation.json", record.dump(),
                                         [] { return true; }));
        return relative(to / "dict/Engine/pyuser.lexon");
    };
    // Directory and record agree on this nonce, so its length, 31 instead of 32, is the only thing
    // wrong.
    const std::string hex31(31, 'a');
    const std::string short_nonce =
        copy_generation(state_->generations_dir / "epoch-1" / hex31, {{"nonce", hex31}});
    const std::string other_nonce =
        copy_generation(state_->generations_dir / "epoch-1" / std::string(32, 'b'),
                        {{"nonce", std::string(32, 'c')}});
    // The nonce matches its directory here; only the epoch differs, "epoch-2" on disk against
    // "epoch-3" in the record.
    const std::string other_epoch =
        copy_generation(state_->generations_dir / "epoch-2" / std::string(32, 'd'),
                        {{"nonce", std::string(32, 'd')}, {"engine_epoch", "epoch-3"}});
    // The record says "extra", the name of the direct parent, so comparing the last two directory
    // names would pass. What gives it away is the additional level below "epoch-1".
    const std::string too_deep =
        copy_generation(state_->generations_dir / "epoch-1" / "extra" / std::string(32, 'e'),
                        {{"nonce", std::string(32, 'e')}, {"engine_epoch", "extra"}});

    json six = json::array();
    for (const auto& row : user_dictionary_types)
        six.push_back(entry(row.type, std::string(row.relative_path)));
    json seven = six;
    // The extra element reuses the pinyin entry, so this list is too long and also repeats a type.
    seven.push_back(entry(kPinyinType, "dict/Engine/pyuser.lexon"));

    // A member of the wrong JSON type can raise instead of being refused: the rows expect it for
    // the schema version, an entry's type and an element that is no object, but not for a path
    // that is a number.
    enum Want { accepted, refused, raises };
    struct Row {
        const char* name;
        json document;
        Want want;
        std::vector<std::string> paths;  // relative to the root, when accepted
    };
    const auto root_text = state_->user_root.native();
    json trailing = document(json::array({entry(kPinyinType, "dict/Engine/pyuser.lexon")}));
    trailing["user_root"] = root_text + "/";
    json schema_text = document(json::array({entry(kPinyinType, "dict/Engine/pyuser.lexon")}));
    schema_text["schema_version"] = "1";
    // Each variant starts from the one before and first repairs its defect. For example,
    // other_kind sets the version back to 1 before changing the kind, and no_root restores the
    // kind before dropping the root, so one defect remains in each.
    json schema_two = schema_text;
    schema_two["schema_version"] = 2;
    json other_kind = schema_two;
    other_kind["schema_version"] = 1;
    other_kind["kind"] = "native_user_dictionary_request";
    json no_root = other_kind;
    no_root["kind"] = "native_user_dictionary_actual";
    no_root.erase("user_root");

    // The 0 is only a placeholder, overwritten on the next line. The text holds the digits of a
    // valid type, so the row fails on the JSON type and not on the value.
    json type_text = document(json::array({entry(0, "dict/Engine/pyuser.lexon")}));
    type_text["dictionaries"][0]["type"] = std::to_string(kPinyinType);
    json type_null = type_text;
    type_null["dictionaries"][0]["type"] = nullptr;

    std::vector<std::string> all_six;
    for (const auto& row : user_dictionary_types) all_six.emplace_back(row.relative_path);
    // The NUL row passes an explicit length of 26: 24 characters of a valid path, the NUL and an
    // "x". Without the length the string would end at the NUL and become the plain valid path.
    const std::vector<Row> rows = {
        {"six distinct types", document(six), accepted, all_six},
        {"seven elements", document(seven), refused, {}},
        {"empty list", document(json::array()), refused, {}},
        {"an object for the list", document(json::object()), refused, {}},
        {"a repeated type",
         document(json::array({entry(kPinyinType, "dict/Engine/pyuser.lexon"),
                               entry(kPinyinType, "dict/Engine/pyuser.lexon")})),
         refused,
         {}},
        {"an unknown type",
         document(json::array({entry(7, "dict/Engine/pyuser.lexon")})),
         refused,
         {}},
        {"an absolute path",
         document(json::array(
             {entry(kPinyinType, (state_->user_root / "dict/Engine/pyuser.lexon").string())})),
         refused,
         {}},
        {"a step back into the canonical place",
         document(json::array({entry(kPinyinType, "dict/Engine/../Engine/pyuser.lexon")})),
         accepted,
         {"dict/Engine/pyuser.lexon"}},
        {"a path leaving the root",
         document(json::array({entry(kPinyinType, "../outside/dict/Engine/pyuser.lexon")})),
         refused,
         {}},
        {"the wubi place under the pinyin type",
         document(json::array({entry(kPinyinType, "dict/wubi/wbuser.lexon")})),
         refused,
         {}},
        {"an empty path", document(json::array({entry(kPinyinType, "")})), refused, {}},
        {"a NUL inside the path",
         document(
             json::array({entry(kPinyinType, std::string("dict/Engine/pyuser.lexon\0x", 26))})),
         refused,
         {}},
        {"a generation copy",
         document(json::array({entry(kPinyinType, pinyin_in_generation)})),
         accepted,
         {pinyin_in_generation}},
        {"a generation made under an earlier epoch",
         document(json::array({entry(kPinyinType, relative(older_staged[0].path))})),
         accepted,
         {relative(older_staged[0].path)}},
        {"a nonce of 31 digits",
         document(json::array({entry(kPinyinType, short_nonce)})),
         refused,
         {}},
        {"a record naming another nonce",
         document(json::array({entry(kPinyinType, other_nonce)})),
         refused,
         {}},
        {"a record naming another epoch",
         document(json::array({entry(kPinyinType, other_epoch)})),
         refused,
         {}},
        {"a generation one level too deep",
         document(json::array({entry(kPinyinType, too_deep)})),
         refused,
         {}},
        {"a file in the generations directory without a record",
         document(json::array({entry(kPinyinType,
                                     "sync/user_dictionary/native_owner/generations/"
                                     "x/y/dict/Engine/pyuser.lexon")})),
         refused,
         {}},
        {"a user root with a trailing slash", trailing, refused, {}},
        {"no user root", no_root, refused, {}},
        {"another kind", other_kind, refused, {}},
        {"schema version 2", schema_two, refused, {}},
        {"schema version as text", schema_text, raises, {}},
        {"a type as text", type_text, raises, {}},
        {"a type as null", type_null, raises, {}},
        {"an element that is not an object",
         document(json::array({"dict/Engine/pyuser.lexon"})),
         raises,
         {}},
        {"a path that is not a string",
         document(json::array({{{"path", 5}, {"type", kPinyinType}}})),
         refused,
         {}},
        {"not an object", json::array(), refused, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Mapping mapping;
        if (row.want == raises) {
            EXPECT_THROW(static_cast<void>(state_->parse_actual_mapping(row.document, mapping)),
                         OwnerStorageMemberError);
            continue;
        }
        const bool ok = state_->parse_actual_mapping(row.document, mapping);
        EXPECT_EQ(ok, row.want == accepted);
        if (!ok) continue;
        // Fatal, because the loop indexes row.paths by the mapping's size.
        ASSERT_EQ(mapping.size(), row.paths.size());
        for (std::size_t i = 0; i < mapping.size(); ++i) {
            // Parsed paths are absolute and normalized: "dict/Engine/../Engine/pyuser.lexon" comes
            // back as "<root>/dict/Engine/pyuser.lexon".
            EXPECT_EQ(mapping[i].path,
                      (state_->user_root / row.paths[i]).lexically_normal().string());
        }
    }
}

// The same valid text is used wherever possible, so the outcome turns on how the file lies on
// disk. Unreadable content gives false here, not an exception.
TEST_F(OwnerMapping, ReadsOnlyPrivateStableFilesOfTheLane) {
    const std::string text =
        document(json::array({entry(kPinyinType, "dict/Engine/pyuser.lexon")})).dump();
    const fs::path file = lane() / "current.json";
    struct Row {
        const char* name;
        std::function<void()> lay_out;
        bool readable;
    };
    const std::vector<Row> rows = {
        {"a private file",
         [&] { ASSERT_TRUE(publish_private_file(root(), file, text, [] { return true; })); }, true},
        {"missing", [] {}, false},
        {"group-readable",
         [&] {
             ASSERT_TRUE(publish_private_file(root(), file, text, [] { return true; }));
             ::chmod(file.c_str(), 0640);
         },
         false},
        {"a link to a private file",
         [&] {
             // The target is itself a valid private file, so the refusal can only come from the
             // link.
             ASSERT_TRUE(
                 publish_private_file(root(), lane() / "real.json", text, [] { return true; }));
             fs::create_symlink(lane() / "real.json", file);
         },
         false},
        {"larger than 64 KiB",
         [&] {
             json big = json::parse(text);
             // This value alone is 65,536 bytes, exactly 64 KiB, and the rest of the document
             // takes the file over the limit while it stays well-formed JSON.
             big["engine_epoch"] = std::string(65'536, 'e');
             ASSERT_TRUE(publish_private_file(root(), file, big.dump(), [] { return true; }));
         },
         false},
        {"not JSON",
         [&] {
             ASSERT_TRUE(
                 publish_private_file(root(), file, "{\"dictionaries\":", [] { return true; }));
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing a link leaves its target, so "real.json" is removed separately. Either may be
        // absent, which fs::remove reports by returning false.
        fs::remove(file);
        fs::remove(lane() / "real.json");
        row.lay_out();
        Mapping mapping;
        EXPECT_EQ(state_->read_actual_mapping("current.json", mapping), row.readable);
    }
}

TEST_F(OwnerMapping, WritesPreviousBeforeCurrentCompactAndSorted) {
    const Mapping canonical = canonical_mapping();
    const Mapping staged = make_generation(*state_, "epoch-1", canonical);
    // The first snapshot is the mapping to publish, the second the one it replaces. Their last
    // arguments appear as "mapping_revision": 4 in "current.json" and 3 in "previous.json".
    ASSERT_TRUE(
        state_->write_actual_mapping(snapshot_of(staged, 8, 4), snapshot_of(canonical, 7, 3)));

    // The text is compared byte for byte, which pins the order of the entries, the alphabetical
    // keys and the absence of spaces.
    std::string expected_entries;
    for (const auto& entry : staged) {
        if (!expected_entries.empty()) expected_entries += ",";
        expected_entries += R"({"path":")" +
                            fs::path(entry.path).lexically_relative(root()).generic_string() +
                            R"(","type":)" + std::to_string(entry.type) + "}";
    }
    EXPECT_EQ(read_lane("current.json"),
              R"({"dictionaries":[)" + expected_entries +
                  R"(],"engine_epoch":"epoch-1","kind":"native_user_dictionary_actual",)"
                  R"("mapping_revision":4,"schema_version":1,"user_root":")" +
                  root().string() + R"("})");
    Mapping previous;
    ASSERT_TRUE(state_->read_actual_mapping("previous.json", previous));
    EXPECT_EQ(previous, canonical);
    EXPECT_NE(read_lane("previous.json").find(R"("mapping_revision":3)"), std::string::npos);
    EXPECT_EQ(state_->current_mapping, staged);
    EXPECT_EQ(state_->previous_mapping, canonical);
    EXPECT_EQ(state_->engine_mapping, staged);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(lstat_stamp(lane() / "current.json").mode & 07777, 0600u);

    // The same mapping again: only "current.json" is rewritten.
    const std::string previous_text = read_lane("previous.json");
    const FileCapture::Stamp previous_stamp = lstat_stamp(lane() / "previous.json");
    // Were "previous.json" rewritten here, it would hold the staged mapping at revision 4 and the
    // canonical one would be lost. The stamp also catches a rewrite with identical text.
    ASSERT_TRUE(state_->write_actual_mapping(snapshot_of(staged, 9, 5), snapshot_of(staged, 8, 4)));
    EXPECT_EQ(lstat_stamp(lane() / "previous.json"), previous_stamp);
    EXPECT_EQ(read_lane("previous.json"), previous_text);
    EXPECT_EQ(state_->previous_mapping, canonical);
    EXPECT_NE(read_lane("current.json").find(R"("mapping_revision":5)"), std::string::npos);
}

// A default snapshot as the second argument means there is nothing to replace, so no
// "previous.json" appears and previous_mapping stays empty.
TEST_F(OwnerMapping, WritesOnlyCurrentWithoutAnythingToReplace) {
    const Mapping canonical = canonical_mapping();
    ASSERT_TRUE(state_->current_mapping.empty());
    ASSERT_TRUE(
        state_->write_actual_mapping(snapshot_of(canonical), NativeUserDictionarySnapshot{}));
    EXPECT_TRUE(fs::exists(lane() / "current.json"));
    EXPECT_FALSE(fs::exists(lane() / "previous.json"));
    EXPECT_EQ(state_->current_mapping, canonical);
    EXPECT_TRUE(state_->previous_mapping.empty());
}

TEST_F(OwnerMapping, RefusesToWriteWhatItCouldNotReadBack) {
    const Mapping canonical = canonical_mapping();
    // Gives the refused writes something to damage: "current.json" and current_mapping must both
    // survive them.
    ASSERT_TRUE(state_->write_actual_mapping(snapshot_of(canonical), {}));
    const std::string before = read_lane("current.json");
    struct Row {
        const char* name;
        NativeUserDictionarySnapshot next;
    };
    Mapping outside = canonical;
    outside[0].path = (data_.base() / "elsewhere.lexon").string();
    Mapping repeated = canonical;
    repeated.push_back(canonical[0]);
    const std::vector<Row> rows = {
        {"an invalid snapshot", NativeUserDictionarySnapshot{}},
        {"no files", snapshot_of({})},
        {"a file outside the root", snapshot_of(outside)},
        {"a type twice", snapshot_of(repeated)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The replaced snapshot is a usable one, so a "previous.json" left behind would show that
        // writing began before the new mapping was checked.
        EXPECT_FALSE(state_->write_actual_mapping(row.next, snapshot_of(canonical)));
        EXPECT_EQ(read_lane("current.json"), before);
        EXPECT_FALSE(fs::exists(lane() / "previous.json"));
        EXPECT_EQ(state_->current_mapping, canonical);
    }

    // A lane replaced under the owner: nothing is published.
    fs::rename(lane(), root() / "sync/user_dictionary/moved");
    // A different, empty directory now stands at the lane's path, while the old one moved away
    // with its "current.json".
    ASSERT_TRUE(ensure_private_directory(root(), lane()));
    // The same canonical mapping was accepted earlier in this test, so the refusal comes from the
    // exchanged directory.
    EXPECT_FALSE(state_->write_actual_mapping(snapshot_of(canonical, 9, 9), {}));
    EXPECT_FALSE(fs::exists(lane() / "current.json"));
}

}  // namespace
