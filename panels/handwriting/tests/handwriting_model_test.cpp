/*
 * Checks the model loader from the outside in: reading files within a size limit, telling pointers
 * and wrong bytes from the fixed model, then parsing the model and its vocabulary. Many inputs
 * take the built-in tensors or lines, change one thing and write them out again, so that a refusal
 * points to that change. The loaders compare digests, so altered models go straight to the parser,
 * which does not. A fault in a required tensor refuses the whole model, while a malformed extra
 * one is merely dropped. After a failure the slot must be empty, even if it held a model before.
 */
#include "panels/handwriting/handwriting_model.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "common/sha256.h"
#include "panels/handwriting/tests/model_test_support.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::Handwriting {
namespace {

using Testing::parse;
using Testing::span_of;
using Testing::Writer::TensorSpec;
namespace Writer = Testing::Writer;

// The required tensor that most parser cases alter. Its shape is 6 x 4 x 1 x 1, so it holds 24
// values.
constexpr std::string_view kConvA = "StatefulPartitionedCall/model/conv1d/conv1d/ExpandDims_1:0";
constexpr std::string_view kOutputBias =
    "StatefulPartitionedCall/model/dense/BiasAdd/ReadVariableOp:0";
// The first line is 42 bytes long without its line feed, and that part alone marks a pointer.
constexpr std::string_view kLfsPointer =
    "version https://git-lfs.github.com/spec/v1\n"
    "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\n"
    "size 12345\n";

void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed here so that a failed write shows up at once. ASSERT leaves only this helper, so the
    // calling test goes on.
    ASSERT_TRUE(out.flush());
}

// A file that cannot be opened reads as an empty string, which then fails the caller's comparison.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HandwritingModel, GeneratedFilesAreTheFixedModel) {
    const std::string model = read(Testing::installed_model_dir() / "hw_handwriting.onnx");
    const std::string vocabulary = read(Testing::installed_model_dir() / "vocab_hz.txt");
    const FixedModel& fixed = fixed_model();
    // The size comes before the digest because a wrong length is the easier failure to understand.
    EXPECT_EQ(model.size(), fixed.model_size);
    EXPECT_EQ(sha256_hex(model), fixed.model_sha256);
    EXPECT_EQ(vocabulary.size(), fixed.vocabulary_size);
    EXPECT_EQ(sha256_hex(vocabulary), fixed.vocabulary_sha256);
    // Compared inside EXPECT_TRUE, so a mismatch does not print both files in full.
    EXPECT_TRUE(vocabulary == Writer::built_in_vocabulary());
    // The writer is deterministic: it builds the hand-built test model's bytes again.
    const auto test_model =
        Testing::installed_model_dir().parent_path().parent_path() / "handwriting-test-model";
    EXPECT_TRUE(read(test_model / "hw_handwriting.onnx") == Writer::built_in_model());
    EXPECT_TRUE(read(test_model / "vocab_hz.txt") == Writer::built_in_vocabulary());
    EXPECT_EQ(fixed.model_id, "tesselink_hw_846bb601_feats_v1");
    EXPECT_EQ(fixed.class_count, 20895U);
    EXPECT_EQ(fixed.blank_index, 4U);
    EXPECT_EQ(fixed.feature_name, "feats_v2_bounded_pen_up");
}

TEST(HandwritingModel, ReadsBoundedFiles) {
    Tesselink::Testing::TempDir dir;
    // Together with the next file this pins the limit as inclusive: kModelFileLimit bytes pass,
    // one more does not.
    write(dir.path() / "limit", std::string(kModelFileLimit, 'a'));
    write(dir.path() / "over", std::string(kModelFileLimit + 1, 'a'));
    write(dir.path() / "empty", "");
    std::filesystem::create_directory(dir.path() / "directory");
    // Opening a FIFO without a writer would block for ever: it is refused unopened.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0) << std::strerror(errno);
    // The target is relative, so it is looked up in the link's own directory.
    std::filesystem::create_symlink("limit", dir.path() / "link");
    struct Case {
        const char* name;
        const char* file;
        RecognitionStatus status;
        std::size_t size;
    };
    const Case cases[] = {
        {"exactly the limit", "limit", RecognitionStatus::ok, kModelFileLimit},
        {"one byte more", "over", RecognitionStatus::model_too_large, 0},
        {"empty", "empty", RecognitionStatus::ok, 0},
        {"missing", "missing", RecognitionStatus::model_missing, 0},
        {"a directory", "directory", RecognitionStatus::model_unreadable, 0},
        {"a FIFO", "fifo", RecognitionStatus::model_unreadable, 0},
        {"a link to a regular file", "link", RecognitionStatus::ok, kModelFileLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with one byte so that the size check also proves the buffer is emptied, both on
        // failure and for an empty file.
        std::vector<char> bytes{'x'};
        EXPECT_EQ(read_model_file(dir.path() / c.file, kModelFileLimit, bytes), c.status);
        EXPECT_EQ(bytes.size(), c.size);
    }
}

TEST(HandwritingModel, LoadsFilesInOrderAndLeavesTheSlotEmptyOnFailure) {
    Tesselink::Testing::TempDir dir;
    const std::string model = Testing::delivered_model();
    const std::string vocabulary = Writer::built_in_vocabulary();
    std::string wrong_digest = model;
    // Flips one bit in the middle and keeps the length, so only the digest can tell.
    wrong_digest[wrong_digest.size() / 2] ^= 1;
    write(dir.path() / "model", model);
    write(dir.path() / "vocabulary", vocabulary);
    write(dir.path() / "too-large", std::string(kModelFileLimit + 1, 'a'));
    write(dir.path() / "pointer", kLfsPointer);
    write(dir.path() / "wrong-digest", wrong_digest);
    // One byte shorter, so the length already differs.
    write(dir.path() / "short", model.substr(1));
    struct Case {
        const char* name;
        const char* model;
        const char* vocabulary;
        RecognitionStatus status;
    };
    // Where two things are wrong, the status tells which was met first. The last case gives the
    // model as vocabulary: it passes as a model but exceeds the smaller limit that applies to
    // vocabularies.
    const Case cases[] = {
        {"the built-in files", "model", "vocabulary", RecognitionStatus::ok},
        // Not even the vocabulary's absence is noticed: the model fails first.
        {"a model one byte over the limit", "too-large", "missing",
         RecognitionStatus::model_too_large},
        {"a pointer model", "pointer", "missing", RecognitionStatus::model_is_pointer},
        {"a pointer vocabulary", "model", "pointer", RecognitionStatus::model_is_pointer},
        {"a missing model", "missing", "vocabulary", RecognitionStatus::model_missing},
        {"a missing vocabulary", "model", "missing", RecognitionStatus::model_missing},
        {"the right length, another digest", "wrong-digest", "vocabulary",
         RecognitionStatus::model_mismatch},
        {"another length", "short", "vocabulary", RecognitionStatus::model_mismatch},
        {"a model as vocabulary", "model", "model", RecognitionStatus::model_too_large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every attempt starts from a loaded model, which goes first.
        ModelSlot slot = std::make_unique<HandwritingModel>();
        // Marks the old model as usable, so a loader that left it in place after a failure would
        // be caught by the null check below.
        slot->loaded = true;
        EXPECT_EQ(load_model_files(dir.path() / c.model, dir.path() / c.vocabulary, slot),
                  c.status);
        EXPECT_EQ(slot != nullptr, c.status == RecognitionStatus::ok);
        if (slot) {
            EXPECT_TRUE(slot->loaded);
            EXPECT_EQ(slot->vocabulary.size(), 20895U);
            EXPECT_EQ(slot->tensors.size(), 29U);
        }
    }
}

TEST(HandwritingModel, ChecksBytesBeforeParsing) {
    const std::string model = Testing::delivered_model();
    const std::string vocabulary = Writer::built_in_vocabulary();
    // Padded with spaces to the model's exact length, so the length check cannot catch it.
    // Expecting model_is_pointer shows that the pointer test comes before the digest comparison.
    std::string model_pointer = std::string(kLfsPointer);
    model_pointer.resize(model.size(), ' ');
    struct Case {
        const char* name;
        std::string model;
        std::string vocabulary;
        RecognitionStatus status;
    };
    // The limit is checked before the content, and a pointer is reported as such although its
    // length or digest is wrong too. What passes both checks but is not the fixed file is a
    // mismatch.
    const Case cases[] = {
        {"the built-in bytes", model, vocabulary, RecognitionStatus::ok},
        {"a model over the limit", std::string(kModelFileLimit + 1, 'a'), vocabulary,
         RecognitionStatus::model_too_large},
        {"a vocabulary over the limit", model, std::string(kVocabularyFileLimit + 1, 'a'),
         RecognitionStatus::model_too_large},
        {"a pointer of the model's length", model_pointer, vocabulary,
         RecognitionStatus::model_is_pointer},
        {"a pointer vocabulary", model, std::string(kLfsPointer),
         RecognitionStatus::model_is_pointer},
        {"41 bytes of the pointer line are no pointer", model,
         std::string(kLfsPointer.substr(0, 41)), RecognitionStatus::model_mismatch},
        {"an empty vocabulary", model, "", RecognitionStatus::model_mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds a model beforehand, so failure has to clear the slot and not merely leave it
        // alone.
        ModelSlot slot = std::make_unique<HandwritingModel>();
        EXPECT_EQ(load_model_bytes(slot, span_of(c.model), span_of(c.vocabulary)), c.status);
        EXPECT_EQ(slot != nullptr, c.status == RecognitionStatus::ok);
    }
}

struct ParseCase {
    std::string name;
    // A function and not a finished string, so each large model is built when its case runs and
    // the table does not hold them all at once.
    std::function<std::string()> model;
    bool accepted;
};

// Each call changes its own copy of the built-in list, so cases do not affect one another.
std::string with_tensors(const std::function<void(std::vector<TensorSpec>&)>& change) {
    auto tensors = Writer::built_in_tensors();
    change(tensors);
    return Writer::model_bytes(tensors);
}

// The built-in model with `tail` appended to the ModelProto, or to the graph.
std::string model_with_tail(std::string_view tail) {
    // The outer message has no length of its own, so bytes put after it are read as further fields
    // of the model.
    return Writer::built_in_model() + std::string(tail);
}

std::string graph_with_tail(std::string_view tail) {
    const auto tensors = Writer::built_in_tensors();
    // Added before the graph is wrapped, so the length written in front of the graph covers the
    // tail and the parser meets it inside the graph.
    const std::string graph = Writer::graph_bytes(tensors) + std::string(tail);
    return Writer::model_bytes_with_graphs(std::span<const std::string>(&graph, 1));
}

// An extra initialiser made of `fields`.
std::string extra_tensor(const std::string& fields) {
    Writer::ProtoWriter graph;
    // Field 5 of an ONNX graph holds an initialiser. Appending one works because repeated fields
    // may stand anywhere in the message.
    graph.bytes(5, fields);
    return graph.str();
}

TEST(HandwritingModel, ParsesOnlyWellFormedModels) {
    // Clears the values along with setting the dimension, so the data agrees with a count of 0 and
    // the zero itself is what gets refused.
    const auto zero_dim = [](TensorSpec& t) {
        t.dims = {0, 4, 1, 1};
        t.values.clear();
    };
    const auto extra = [](std::vector<TensorSpec>& tensors, TensorSpec tensor) {
        tensors.push_back(std::move(tensor));
    };
    Writer::ProtoWriter bad_key_tensor;  // a tensor whose field cannot be skipped
    bad_key_tensor.bytes(8, "extra");
    bad_key_tensor.varint(2, 1);
    // Field 3 with wire type 3, a group start. The parser does not skip groups, so it cannot get
    // past this key.
    bad_key_tensor.key(3, 3);
    // Ten bytes that each announce another, then an eleventh. A 64-bit varint has at most ten
    // bytes, as 64 bits at 7 per byte need ten.
    const std::string eleven_byte_varint = std::string(10, '\x80') + '\x01';
    // Nine bytes carry 63 bits, which leaves one bit for the tenth. A 1 there is bit 63 and fits;
    // a 2 would be bit 64.
    const std::string tenth_byte_two = std::string(9, '\x80') + '\x02';
    // Cases come in pairs where they can: the same fault in a required tensor and in an extra one,
    // or the last good value beside the first bad one. For the raw tails, a key is the field
    // number times 8 plus the wire type, so 0x08 is field 1 as a varint and 0x0b is field 1 with
    // wire type 3.
    const std::vector<ParseCase> cases = {
        {"the built-in model", [] { return Writer::built_in_model(); }, true},
        {"no bytes", [] { return std::string(); }, false},
        {"no graph", [] { return Writer::model_bytes_with_graphs({}); }, false},
        {"the graph twice",
         [] {
             const std::string graph = Writer::graph_bytes(Writer::built_in_tensors());
             // Protocol buffers readers commonly merge a repeated single field; here a second
             // graph is refused instead.
             const std::string graphs[] = {graph, graph};
             return Writer::model_bytes_with_graphs(graphs);
         },
         false},
        {"a required tensor of 64-bit integers",
         [] {
             // Data type 7 is a 64-bit integer in ONNX, while 1 is a float. Only the type changes,
             // so the name and shape still match.
             return with_tensors([](auto& t) { Writer::tensor_named(t, kConvA).data_type = 7; });
         },
         false},
        {"an extra tensor of 64-bit integers",
         [extra] {
             return with_tensors([extra](auto& t) {
                 extra(t, TensorSpec{"extra", {2}, {1, 2}, TensorSpec::Encoding::raw_data, 7});
             });
         },
         true},
        {"a required tensor with a zero dimension",
         [zero_dim] {
             return with_tensors(
                 [zero_dim](auto& t) { zero_dim(Writer::tensor_named(t, kConvA)); });
         },
         false},
        {"an extra tensor with a zero dimension",
         [extra] {
             return with_tensors([extra](auto& t) { extra(t, TensorSpec{"extra", {0}, {}}); });
         },
         true},
        {"a required tensor of the wrong shape",
         [] {
             return with_tensors([](auto& t) {
                 auto& conv = Writer::tensor_named(t, kConvA);
                 // Still 24 elements, so the data length fits and only the missing fourth
                 // dimension is wrong.
                 conv.dims = {6, 4, 1};
             });
         },
         false},
        {"a missing required tensor",
         [] { return with_tensors([](auto& t) { t.erase(t.begin() + 5); }); }, false},
        {"float data with the element count",
         [] {
             return with_tensors([](auto& t) {
                 Writer::tensor_named(t, kConvA).encoding = TensorSpec::Encoding::float_data;
             });
         },
         true},
        {"float data one value short",
         [] {
             return with_tensors([](auto& t) {
                 auto& conv = Writer::tensor_named(t, kConvA);
                 conv.encoding = TensorSpec::Encoding::float_data;
                 // The dimensions still promise 24 values, but 23 are written.
                 conv.values.pop_back();
             });
         },
         false},
        {"raw data one value short",
         [] {
             return with_tensors(
                 [](auto& t) { Writer::tensor_named(t, kConvA).values.pop_back(); });
         },
         false},
        {"the same name twice",
         [] { return with_tensors([](auto& t) { t.push_back(Writer::tensor_named(t, kConvA)); }); },
         false},
        {"a NaN in a required tensor",
         [] {
             return with_tensors([](auto& t) {
                 // Far from the start of the last layer's bias, so a check of just the first
                 // values would miss it.
                 Writer::tensor_named(t, kOutputBias).values[77] =
                     std::numeric_limits<float>::quiet_NaN();
             });
         },
         false},
        {"an infinity in a required tensor",
         [] {
             return with_tensors([](auto& t) {
                 Writer::tensor_named(t, kConvA).values[3] =
                     -std::numeric_limits<float>::infinity();
             });
         },
         false},
        {"the largest float in a required tensor",
         [] {
             return with_tensors([](auto& t) {
                 // Finite, so it passes: the check is for NaN and infinity, not for size.
                 Writer::tensor_named(t, kConvA).values[3] = std::numeric_limits<float>::max();
             });
         },
         true},
        {"a NaN in an extra tensor",
         [extra] {
             return with_tensors([extra](auto& t) {
                 extra(t, TensorSpec{"extra", {1}, {std::numeric_limits<float>::quiet_NaN()}});
             });
         },
         true},
        {"a malformed extra tensor is dropped",
         [bad_key_tensor] { return graph_with_tail(extra_tensor(bad_key_tensor.str())); }, true},
        {"an extra tensor with nine dimensions is dropped",
         [extra] {
             return with_tensors([extra](auto& t) {
                 // Nine dimensions of 1 multiply to one element and one value is given, so the
                 // number of dimensions is the only fault.
                 extra(t, TensorSpec{"extra", std::vector<std::int64_t>(9, 1), {1}});
             });
         },
         true},
        {"an extra tensor without a name is dropped",
         [extra] { return with_tensors([extra](auto& t) {
                       extra(t, TensorSpec{"", {1}, {1}});
                   }); },
         true},
        {"an 11-byte varint",
         [eleven_byte_varint] { return model_with_tail("\x08" + eleven_byte_varint); }, false},
        {"a tenth varint byte of 2",
         [tenth_byte_two] { return model_with_tail("\x08" + tenth_byte_two); }, false},
        {"a tenth varint byte of 1",
         [] { return model_with_tail("\x08" + std::string(9, '\xff') + '\x01'); }, true},
        {"wire type 3", [] { return model_with_tail("\x0b"); }, false},
        {"wire type 4", [] { return model_with_tail("\x0c"); }, false},
        {"wire type 6", [] { return graph_with_tail("\x0e"); }, false},
        {"wire type 7", [] { return graph_with_tail("\x0f"); }, false},
        {"a length past the message",
         [] {
             // Key 0x12 is field 2 with a length, which claims 5 bytes where 3 follow. The literal
             // is split because a hex escape would otherwise swallow the letters a, b and c.
             return model_with_tail(
                 "\x12\x05"
                 "abc");
         },
         false},
        {"a fixed64 past the message",
         [] {
             // Key 0x09 is field 1 as a fixed64: 8 bytes are needed and 3 remain.
             return model_with_tail(
                 "\x09"
                 "abc");
         },
         false},
        {"a fixed32 past the graph",
         [] {
             // Key 0x0d is field 1 as a fixed32, which needs 4 bytes. The graph ends after 2, and
             // the parser must stop there even if the model had more.
             return graph_with_tail(
                 "\x0d"
                 "ab");
         },
         false},
        {"a key cut short", [] { return model_with_tail("\x80"); }, false},
        {"other fields of every wire type are skipped",
         [] {
             Writer::ProtoWriter tail;
             // One unknown field for each of the wire types 0, 1, 2 and 5. The tail goes both
             // inside the graph and after the model, so skipping is tried at both levels.
             tail.varint(100, 5);
             tail.fixed64(101, 1);
             tail.bytes(102, "note");
             tail.fixed32(103, 1);
             return graph_with_tail(tail.str()) + tail.str();
         },
         true},
    };
    const std::string vocabulary = Writer::built_in_vocabulary();
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand, so an accepted model must also leave an empty reason and not just an
        // old text.
        std::string reason = "untouched";
        ModelSlot slot = parse(c.model(), vocabulary, &reason);
        EXPECT_EQ(slot != nullptr, c.accepted);
        EXPECT_EQ(reason, c.accepted ? "" : kModelUnsupported);
        if (slot) {
            EXPECT_TRUE(slot->loaded);
        }
    }
}

TEST(HandwritingModel, RawDataWinsOverFloatData) {
    // Field 4 carries a NaN, field 9 the real values: the raw data counts.
    Writer::ProtoWriter tensor;
    // Field 1 is a dimension of 2, field 2 the data type 1 for float, and field 8 the name.
    tensor.varint(1, 2);
    tensor.varint(2, 1);
    tensor.bytes(8, "pair");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float good[] = {1.5F, -2.0F};
    const float bad[] = {nan, nan};
    // Copies the floats as they lie in memory, which matches the little-endian order of the format
    // on a little-endian machine.
    tensor.bytes(4, std::string_view(reinterpret_cast<const char*>(bad), sizeof bad));
    tensor.bytes(9, std::string_view(reinterpret_cast<const char*>(good), sizeof good));
    // An extra tensor serves here because its NaN would not refuse the model; reading the wrong
    // field shows up in the values instead.
    const std::string model = graph_with_tail(extra_tensor(tensor.str()));
    ModelSlot slot = parse(model, Writer::built_in_vocabulary());
    ASSERT_TRUE(slot);
    const ModelTensor* pair = find_tensor(*slot, "pair");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->dims, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(pair->values, (std::vector<float>{1.5F, -2.0F}));
    EXPECT_EQ(find_tensor(*slot, "absent"), nullptr);
}

TEST(HandwritingModel, ReadsPackedAndPlainDimensionsAndScalars) {
    auto tensors = Writer::built_in_tensors();
    // No dimensions at all means one element, the product of nothing, and not zero elements.
    tensors.push_back({"scalar", {}, {4.25F}});
    // The last argument packs the dimensions into one length-delimited field instead of writing a
    // varint for each. Both forms must give the same list.
    tensors.push_back({"packed", {2, 3}, {1, 2, 3, 4, 5, 6}, TensorSpec::Encoding::both, 1, true});
    ModelSlot slot = Testing::parse_tensors(tensors);
    ASSERT_TRUE(slot);
    EXPECT_EQ(find_tensor(*slot, "scalar")->values, (std::vector<float>{4.25F}));
    EXPECT_TRUE(find_tensor(*slot, "scalar")->dims.empty());
    EXPECT_EQ(find_tensor(*slot, "packed")->dims, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(find_tensor(*slot, kConvA)->dims, (std::vector<std::int64_t>{6, 4, 1, 1}));
}

TEST(HandwritingModel, RefusesElementCountsThatWouldWrap) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> dims;
        std::size_t raw_bytes;  // what a wrapped element count would ask for
    };
    // A 64-bit one, because shifting a plain int by 32 or more is undefined.
    const std::uint64_t two_to = 1;
    // Each count looks harmless once it wraps. 2^32 + 1 cut to 32 bits is 1, or 4 bytes; 2^62 + 1
    // times 4 is 2^64 + 4, which leaves 4; 2^62 times 4 leaves 0. The data has exactly that
    // wrapped size, so a parser that multiplies without checking would find it consistent.
    const Case cases[] = {
        {"2^32 + 1 elements, 1 in 32 bits", {(two_to << 32) + 1}, 4},
        {"2^62 + 1 elements, 4 bytes in 64 bits", {(two_to << 62) + 1}, 4},
        {"2^62 elements", {two_to << 31, two_to << 31}, 0},
        {"2^64 elements, 0 in 64 bits", {two_to << 32, two_to << 32}, 0},
        {"a dimension above 2^63", {(two_to << 63) + 1}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer::ProtoWriter tensor;
        for (const std::uint64_t dim : c.dims) tensor.varint(1, dim);
        tensor.varint(2, 1);
        tensor.bytes(8, "huge");
        tensor.bytes(9, std::string(c.raw_bytes, '\0'));
        ModelSlot slot =
            parse(graph_with_tail(extra_tensor(tensor.str())), Writer::built_in_vocabulary());
        // The model itself stays usable, since the oversized tensor is an extra one and is dropped
        // alone.
        ASSERT_TRUE(slot);
        EXPECT_EQ(find_tensor(*slot, "huge"), nullptr);
    }
}

TEST(HandwritingModel, AcceptsOnlyTheVocabularyOfTheModel) {
    const std::vector<std::string> lines = Writer::vocabulary_lines();
    // Works on a copy of the lines for each call, so every case differs from the built-in list in
    // one way.
    const auto text = [&lines](const std::function<void(std::vector<std::string>&)>& change) {
        auto copy = lines;
        change(copy);
        return Writer::vocabulary_text(copy);
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
    };
    std::string crlf;
    // The CR is stripped with the line end, so this must read as the same vocabulary.
    for (const auto& line : lines) crlf += line + "\r\n";
    std::string no_final_lf = Writer::vocabulary_text(lines);
    // Takes away the final line feed alone; the last line still counts.
    no_final_lf.pop_back();
    // The count must be exactly 20895, lines may have 1 to 256 bytes, and [NULL] must stand at
    // index 4 in this spelling. The bytes of other lines are not checked, so text that is no UTF-8
    // passes.
    const Case cases[] = {
        {"the built-in vocabulary", Writer::vocabulary_text(lines), true},
        {"CR LF line ends", crlf, true},
        {"no LF after the last line", no_final_lf, true},
        {"an empty line", text([](auto& l) { l[100] = ""; }), false},
        {"a line of only CR", text([](auto& l) { l[100] = "\r"; }), false},
        {"an empty line at the end", Writer::vocabulary_text(lines) + "\n", false},
        {"a 256-byte line", text([](auto& l) { l[100] = std::string(256, 'a'); }), true},
        {"a 257-byte line", text([](auto& l) { l[100] = std::string(257, 'a'); }), false},
        {"20894 lines", text([](auto& l) { l.pop_back(); }), false},
        {"20896 lines", text([](auto& l) { l.push_back("x"); }), false},
        {"[null] in lower case", text([](auto& l) { l[4] = "[null]"; }), false},
        {"[NULL] on another line", text([](auto& l) { std::swap(l[3], l[4]); }), false},
        {"bytes that are no UTF-8", text([](auto& l) { l[100] = "\xff\xfe"; }), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A leftover entry that must be replaced: appending to it would give 20896 lines and push
        // [NULL] to index 5.
        std::vector<std::string> read_lines{"stale"};
        EXPECT_EQ(read_vocabulary(span_of(c.bytes), read_lines), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(read_lines.size(), 20895U);
            EXPECT_EQ(read_lines[4], "[NULL]");
        }
    }
    std::string reason;
    // The model is good here, so the reason must name the vocabulary and not the model.
    EXPECT_FALSE(parse(Writer::built_in_model(), text([](auto& l) { l[4] = "[null]"; }), &reason));
    EXPECT_EQ(reason, kVocabularyMismatch);
}

TEST(HandwritingModel, ReadsModelsOfTheShapeItIsGiven) {
    // A tiny model of 6 + 3 values, which shows that the parser takes its tensors, class count and
    // blank index from the shape it is given.
    const std::vector<RequiredTensor> table = {{"w", {2, 3}}, {"b", {3}}};
    const ModelShape shape{3, 1, table};
    const std::vector<TensorSpec> tensors = {{"w", {2, 3}, {1, 2, 3, 4, 5, 6}},
                                             {"b", {3}, {7, 8, 9}}};
    const std::string model = Writer::model_bytes(tensors);
    // Three lines with [NULL] at index 1, matching the class count of 3 and the blank index of 1
    // in the shape.
    const std::string vocabulary = "a\n[NULL]\nb\n";
    struct Case {
        const char* name;
        std::string model;
        std::string vocabulary;
        const ModelShape* shape;
        std::string_view reason;  // empty: accepted
    };
    // The wrong dimensions {3, 2} keep the six elements, so it is the shape that fails and not the
    // data length. Against the shipped shape both model and vocabulary are wrong; the reason names
    // the model, so tensors are judged first.
    const Case cases[] = {
        {"its own shape", model, vocabulary, &shape, ""},
        {"a tensor of other dimensions",
         Writer::model_bytes(
             std::vector<TensorSpec>{{"w", {3, 2}, {1, 2, 3, 4, 5, 6}}, tensors[1]}),
         vocabulary, &shape, kModelUnsupported},
        {"a tensor missing", Writer::model_bytes(std::span(tensors).first(1)), vocabulary, &shape,
         kModelUnsupported},
        {"a class too many", model, vocabulary + "c\n", &shape, kVocabularyMismatch},
        {"the blank elsewhere", model, "[NULL]\na\nb\n", &shape, kVocabularyMismatch},
        {"the shipped shape", model, vocabulary, &fixed_shape(), kModelUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSlot slot;
        std::string reason;
        EXPECT_EQ(parse_model(slot, span_of(c.model), span_of(c.vocabulary), reason, *c.shape),
                  c.reason.empty());
        EXPECT_EQ(reason, c.reason);
        // A refused model has no contents to look at.
        if (!c.reason.empty()) continue;
        ASSERT_TRUE(slot && slot->loaded);
        EXPECT_EQ(slot->vocabulary, (std::vector<std::string>{"a", "[NULL]", "b"}));
        const ModelTensor* w = find_tensor(*slot, "w");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    }
    const ModelShape& fixed = fixed_shape();
    EXPECT_EQ(fixed.class_count, 20895U);
    EXPECT_EQ(fixed.blank_index, 4U);
    // Ties the shape to the table of required tensors, so neither can gain or lose an entry alone.
    EXPECT_EQ(fixed.tensors.size(), required_tensors().size());
}

TEST(HandwritingModel, LfsPointerNeedsTheWholeVersionLine) {
    // The version line without its line feed: 42 bytes suffice, 41 do not, and a byte in front
    // spoils the match because it must start the file.
    const std::string line(kLfsPointer.substr(0, 42));
    EXPECT_TRUE(is_lfs_pointer(span_of(line)));
    EXPECT_FALSE(is_lfs_pointer(span_of(line.substr(0, 41))));
    EXPECT_FALSE(is_lfs_pointer(span_of("x" + line)));
    // Empty input must be answered without reading past its end.
    EXPECT_FALSE(is_lfs_pointer({}));
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
