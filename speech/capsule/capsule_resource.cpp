/*
 * Turns a skin's JSON capsule document and the PNG entries it names into a normalized description
 * with decoded pixels, or into a single error code. validate_capsule_resource is the entry: it
 * runs validate, whose nested checks throw a Refusal at the first failure, and turns that into a
 * result holding just the code. The checks run in a fixed order (table, document, schema, palette,
 * insets, image names, shadow, then the images), so a document with several faults reports the
 * earliest. Insets must come before the images because they fix the size a decor image has to
 * have.
 */
#include "speech/capsule/capsule_resource.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace Tesselink::Linux::Asr {
namespace {

constexpr char kDuplicateResource[] = "duplicate_resource";
constexpr char kInvalidReference[] = "invalid_reference";
constexpr char kUnsupportedSchema[] = "unsupported_schema";
constexpr char kInvalidPalette[] = "invalid_palette";
constexpr char kInvalidInsets[] = "invalid_insets";
constexpr char kInvalidImages[] = "invalid_images";
constexpr char kInvalidShadow[] = "invalid_shadow";
constexpr char kInvalidImageReference[] = "invalid_image_reference";
constexpr char kInvalidImageResource[] = "invalid_image_resource";
constexpr char kImageDigestMismatch[] = "image_digest_mismatch";
constexpr char kInvalidPng[] = "invalid_png";
constexpr char kImageBudgetExceeded[] = "image_budget_exceeded";
constexpr char kImageSizeMismatch[] = "image_size_mismatch";
constexpr char kImageDecodeFailed[] = "image_decode_failed";
constexpr char kDecorationObscuresContent[] = "decoration_obscures_content";

constexpr std::int32_t kDataKind = 0;
constexpr std::int32_t kPngKind = 1;
// Upper bound on the JSON text; a longer document is refused before it is parsed.
constexpr std::uint64_t kMaxDocumentBytes = 32768;

// The capsule body and the content rectangle inside it, in logical pixels.
constexpr std::int32_t kBodyWidth = 88;
constexpr std::int32_t kBodyHeight = 36;
// The margins are equal on opposite sides: 6 + 76 + 6 = 88 across and 4 + 28 + 4 = 36 down.
constexpr std::int32_t kContentLeft = 6;
constexpr std::int32_t kContentTop = 4;
constexpr std::int32_t kContentWidth = 76;
constexpr std::int32_t kContentHeight = 28;

using nlohmann::json;

// The failure of one check, carried out of the nested steps.
struct Refusal {
    // Points at one of the static codes above, so it stays valid while the stack unwinds.
    const char* code;
};

// PNG stores lengths and CRCs with the most significant byte first: 00 00 00 0D gives 13. The
// caller must have checked that four bytes are readable.
std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// The pointer leads into `object` and is good only while that lives unchanged. Null means the name
// is absent; a member whose value is JSON null still gives a pointer.
const json* member(const json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Object names are unique, so exactly four members, all from the known set, means that each colour
// is present.
json checked_state(const json& state) {
    if (!state.is_object() || state.size() != 4 ||
        !has_only_keys(state, {"fill", "border", "foreground", "wave"})) {
        throw Refusal{kInvalidPalette};
    }
    for (const char* name : {"fill", "border", "foreground", "wave"}) {
        const json* colour = member(state, name);
        if (colour == nullptr || !is_capsule_colour(*colour)) throw Refusal{kInvalidPalette};
    }
    return state;
}

// normal, finishing and error are required; hover and pressed are optional. The result holds all
// five states whichever were given.
json checked_palette(const json& root) {
    const json* palette = member(root, "palette");
    if (palette == nullptr ||
        !has_only_keys(*palette, {"normal", "hover", "pressed", "finishing", "error"})) {
        throw Refusal{kInvalidPalette};
    }
    json result = json::object();
    for (const char* name : {"normal", "finishing", "error"}) {
        const json* state = member(*palette, name);
        if (state == nullptr) throw Refusal{kInvalidPalette};
        result[name] = checked_state(*state);
    }
    // Runs after the first loop because a missing hover or pressed state takes a copy of the
    // checked normal state.
    for (const char* name : {"hover", "pressed"}) {
        const json* state = member(*palette, name);
        result[name] = state == nullptr ? result["normal"] : checked_state(*state);
    }
    return result;
}

// A missing object or side counts as 0, so the result has four integers and validate can read each
// side without testing for it.
json checked_insets(const json& root) {
    const json* given = member(root, "insets");
    const json empty = json::object();
    const json& insets = given == nullptr ? empty : *given;
    if (!has_only_keys(insets, {"left", "top", "right", "bottom"})) throw Refusal{kInvalidInsets};
    json result = json::object();
    for (const char* name : {"left", "top", "right", "bottom"}) {
        const json* value = member(insets, name);
        if (value == nullptr) {
            result[name] = 0;
            continue;
        }
        if (!is_integer_in(*value, 0, 96)) throw Refusal{kInvalidInsets};
        // is_integer_in also lets 12.0 through; the conversion stores it as the integer 12.
        result[name] = std::int32_t(value->get<double>());
    }
    return result;
}

// Without a shadow the result is an empty object. Members that are given are copied as written,
// and no defaults are filled in for the others.
json checked_shadow(const json& root) {
    json result = json::object();
    const json* shadow = member(root, "shadow");
    if (shadow == nullptr) return result;
    if (!has_only_keys(*shadow, {"color", "opacity", "offsetX", "offsetY", "blur"})) {
        throw Refusal{kInvalidShadow};
    }
    for (const auto& [name, value] : shadow->items()) {
        if (name == "color") {
            if (!is_capsule_colour(value)) throw Refusal{kInvalidShadow};
        } else {
            if (!value.is_number()) throw Refusal{kInvalidShadow};
            const double number = value.get<double>();
            // The ranges by name are -8 to 8 for offsetX and offsetY, 0 to 1 for opacity and 0 to
            // 16 for blur. Fractions are allowed.
            const bool offset = name.starts_with("offset");
            const double low = offset ? -8 : 0;
            const double high = name == "opacity" ? 1 : name == "blur" ? 16 : 8;
            if (!std::isfinite(number) || number < low || number > high) {
                throw Refusal{kInvalidShadow};
            }
        }
        result[name] = value;
    }
    return result;
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Upper case is refused because checked_image
// compares the text with the computed digest character by character.
bool is_lower_hex_digest(const json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Every chunk inside the data, only the critical chunks a still PNG needs, and
// the right CRC on each critical chunk that carries pixels or their header.
bool chunks_decodable(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint64_t size = bytes.size();
    // The first chunk follows the 8-byte PNG signature.
    std::uint64_t offset = 8;
    // A chunk takes at least 12 bytes: length, type and CRC of 4 each. Testing size >= offset
    // first keeps the unsigned subtraction from wrapping.
    while (size >= offset && size - offset >= 12) {
        const std::uint64_t length = load_be32(data + offset);
        // Keeps the data and its CRC inside the buffer before either is read. In a 57-byte file
        // the chunk at 8 may hold up to 57 - 8 - 12 = 37 bytes; an IHDR of 13 fits, and the next
        // chunk starts at 8 + 13 + 12 = 33.
        if (length > size - offset - 12) return false;
        const std::uint8_t* type = data + offset + 4;
        // PNG marks a critical chunk by an upper-case first letter. Other chunks are stepped over
        // without a look at their CRC.
        const bool critical = type[0] >= 'A' && type[0] <= 'Z';
        const bool end = std::memcmp(type, "IEND", 4) == 0;
        const bool checked = std::memcmp(type, "IHDR", 4) == 0 ||
                             std::memcmp(type, "PLTE", 4) == 0 || std::memcmp(type, "IDAT", 4) == 0;
        if (critical && !checked && !end) return false;
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // from `type`.
        if (checked && png_crc32(type, std::size_t(length + 4)) != load_be32(type + 4 + length)) {
            return false;
        }
        if (end) return true;
        offset += length + 12;
    }
    return true;
}

// The steps run from the reference's form through table entry, digest, chunk layout, byte budget
// and header size to the decode, so the costly decode comes last. `total` is carried from image to
// image by validate, and each call adds its own share.
CapsuleImage checked_image(const std::string& name, const json& entry,
                           const std::unordered_map<std::int32_t, const CapsuleResourceRef*>& index,
                           std::int32_t decor_width, std::int32_t decor_height,
                           std::uint64_t& total, const CapsuleImageReader& reader) {
    if (!entry.is_object() || entry.size() != 3 ||
        !has_only_keys(entry, {"resourceId", "sha256", "density"})) {
        throw Refusal{kInvalidImageReference};
    }
    const json* resource_id = member(entry, "resourceId");
    const json* digest = member(entry, "sha256");
    const json* density_value = member(entry, "density");
    if (resource_id == nullptr || digest == nullptr || density_value == nullptr ||
        !is_integer_in(*resource_id, 1, 999) || !is_integer_in(*density_value, 1, 4) ||
        !is_lower_hex_digest(*digest)) {
        throw Refusal{kInvalidImageReference};
    }
    const auto id = std::int32_t(resource_id->get<double>());
    const auto density = std::int32_t(density_value->get<double>());

    // The id must name an entry of the PNG kind that is neither empty nor over the size limit.
    const auto found = index.find(id);
    if (found == index.end() || found->second->kind != kPngKind || found->second->bytes.empty() ||
        found->second->bytes.size() > kMaxCapsulePngBytes) {
        throw Refusal{kInvalidImageResource};
    }
    const std::string_view bytes = found->second->bytes;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());

    // An absent callback counts as a failure of its own step, here and for probe and decode below.
    if (!reader.digest || reader.digest(bytes) != digest->get_ref<const std::string&>()) {
        throw Refusal{kImageDigestMismatch};
    }
    if (!png_chunks_well_formed(bytes.size(), data)) throw Refusal{kInvalidPng};

    const bool decor = name.starts_with("decor");
    // The size is dictated by the document, not taken from the file. With insets of 10 left and 10
    // right, a decor image at density 2 must be (88 + 20) × 2 = 216 wide and 36 × 2 = 72 high,
    // which is 216 × 72 × 4 = 62208 bytes.
    const std::int64_t width = std::int64_t(decor ? decor_width : kBodyWidth) * density;
    const std::int64_t height = std::int64_t(decor ? decor_height : kBodyHeight) * density;
    // Added before the limits are tested, so the budget covers the images so far and this one,
    // before anything of it is decoded. Insets of at most 96 and a density of at most 4 bound a
    // side to (88 + 96 + 96) × 4 = 1120, so the product cannot overflow.
    total += std::uint64_t(width) * std::uint64_t(height) * 4;
    if (width > kMaxCapsuleImageSide || height > kMaxCapsuleImageSide ||
        total > kMaxCapsuleImageBytes) {
        throw Refusal{kImageBudgetExceeded};
    }
    // The probe packs both sides into one number, width in the low 32 bits and height in the high
    // 32, so a single comparison covers both.
    if (!reader.probe ||
        reader.probe(bytes) != (std::uint64_t(width) | (std::uint64_t(height) << 32))) {
        throw Refusal{kImageSizeMismatch};
    }
    if (!chunks_decodable(bytes) || !reader.decode) throw Refusal{kImageDecodeFailed};
    std::optional<DecodedCapsuleImage> decoded = reader.decode(bytes);
    // The decoder's result is measured again because check_content_clear indexes the pixels by
    // width and height and needs the buffer to be exactly that large.
    if (!decoded || decoded->width != width || decoded->height != height ||
        decoded->pixels.size() != std::uint64_t(width) * std::uint64_t(height) * 4) {
        throw Refusal{kImageDecodeFailed};
    }
    CapsuleImage image;
    image.resource_id = id;
    image.density = density;
    image.width = std::int32_t(width);
    image.height = std::int32_t(height);
    image.pixels = std::move(decoded->pixels);
    return image;
}

// A decor image starts at the outer edge of the insets, so the content rectangle shifts by left
// and top before it is scaled. With left 10, top 0 and density 2 it spans x from 32 up to 184 and
// y from 8 up to 64. It lies inside the image because checked_image has enforced the size.
void check_content_clear(const CapsuleImage& image, std::int32_t left, std::int32_t top) {
    const std::int64_t d = image.density;
    const std::int64_t x0 = (left + kContentLeft) * d;
    const std::int64_t y0 = (top + kContentTop) * d;
    for (std::int64_t y = y0; y < y0 + kContentHeight * d; ++y) {
        for (std::int64_t x = x0; x < x0 + kContentWidth * d; ++x) {
            // Offset 3 is the alpha byte of an RGBA pixel; even an alpha of 1 is refused.
            if (image.pixels[std::size_t((y * image.width + x) * 4 + 3)] != 0) {
                throw Refusal{kDecorationObscuresContent};
            }
        }
    }
}

CapsuleResource validate(const std::vector<CapsuleResourceRef>& table, std::int32_t resource_id,
                         const CapsuleImageReader& reader) {
    // Holds pointers into `table`, which must stay unchanged during the call. A repeated id is
    // refused even if the document never refers to it.
    std::unordered_map<std::int32_t, const CapsuleResourceRef*> index;
    for (const CapsuleResourceRef& entry : table) {
        if (!index.emplace(entry.id, &entry).second) throw Refusal{kDuplicateResource};
    }
    const auto document = index.find(resource_id);
    if (document == index.end() || document->second->kind != kDataKind ||
        document->second->bytes.empty() || document->second->bytes.size() > kMaxDocumentBytes) {
        throw Refusal{kInvalidReference};
    }
    const std::string_view text = document->second->bytes;
    // With exceptions off, malformed text or a comment yields a discarded value. That is not an
    // object, so has_only_keys fails and the code is unsupported_schema.
    const json root = json::parse(text.begin(), text.end(), nullptr, false, false);
    if (!has_only_keys(root, {"schema", "version", "palette", "insets", "images", "shadow"})) {
        throw Refusal{kUnsupportedSchema};
    }
    const json* schema = member(root, "schema");
    const json* version = member(root, "version");
    if (schema == nullptr || !schema->is_string() ||
        schema->get_ref<const std::string&>() != kCapsuleSchema || version == nullptr ||
        !is_integer_in(*version, 1, 1)) {
        throw Refusal{kUnsupportedSchema};
    }

    json palette = checked_palette(root);
    json insets = checked_insets(root);
    const std::int32_t left = insets["left"].get<std::int32_t>();
    const std::int32_t top = insets["top"].get<std::int32_t>();
    // Decor images cover the body plus the insets on both sides; the other images cover the body
    // alone.
    const std::int32_t decor_width = kBodyWidth + left + insets["right"].get<std::int32_t>();
    const std::int32_t decor_height = kBodyHeight + top + insets["bottom"].get<std::int32_t>();

    const json* given_images = member(root, "images");
    const json no_images = json::object();
    const json& images = given_images == nullptr ? no_images : *given_images;
    if (!has_only_keys(images, {"background", "detail", "decorBack", "decorFront"})) {
        throw Refusal{kInvalidImages};
    }
    // Checked ahead of the images, so a bad shadow is reported before any image is hashed or
    // decoded.
    json shadow = checked_shadow(root);

    CapsuleResource result;
    std::uint64_t total = 0;
    // nlohmann keeps object members sorted by name, the order the checks run in.
    for (const auto& [name, entry] : images.items()) {
        CapsuleImage image =
            checked_image(name, entry, index, decor_width, decor_height, total, reader);
        // Only the front decoration must leave the content rectangle fully transparent; the other
        // three images may have pixels there.
        if (name == "decorFront") check_content_clear(image, left, top);
        result.images.emplace(name, std::move(image));
    }
    // Filled in last, once nothing can be refused any more; `error` keeps its empty default, which
    // marks success.
    result.description = json{{"valid", true},
                              {"palette", std::move(palette)},
                              {"insets", std::move(insets)},
                              {"shadow", std::move(shadow)}};
    return result;
}

}  // namespace

std::optional<std::uint32_t> parse_capsule_colour(std::string_view text) {
    if (text.size() != 7 && text.size() != 9) return std::nullopt;
    if (text[0] != '#') return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text.substr(1)) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = std::uint32_t(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = std::uint32_t(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = std::uint32_t(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Each digit shifts in four bits, so eight digits fill the 32 bits exactly. "#80102030"
        // gives 0x80102030, while "#102030" gives 0x00102030 and gets its alpha of 0xFF on return.
        value = (value << 4) | digit;
    }
    return text.size() == 7 ? (0xFF000000u | value) : value;
}

bool is_capsule_colour(const json& value) {
    return value.is_string() &&
           parse_capsule_colour(value.get_ref<const std::string&>()).has_value();
}

// Names may be missing, so an empty object passes. Anything but an object fails, which is how the
// callers refuse a value of the wrong type.
bool has_only_keys(const json& value, std::initializer_list<std::string_view> names) {
    if (!value.is_object()) return false;
    for (const auto& [name, unused] : value.items()) {
        bool known = false;
        for (const std::string_view allowed : names) known = known || name == allowed;
        if (!known) return false;
    }
    return true;
}

bool is_integer_in(const json& value, std::int32_t low, std::int32_t high) {
    // nlohmann reports unsigned numbers as integers too, so they are kept out here and handled in
    // the next branch.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const auto number = value.get<std::int64_t>();
        return number >= low && number <= high;
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Compared with `high` while still unsigned, because a value above the int64 range would
        // turn negative if it were converted first.
        return high >= 0 && number <= std::uint64_t(high) &&
               std::int64_t(number) >= std::int64_t(low);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A float counts when it is whole: 2.0 passes and 2.5 does not.
        return std::isfinite(number) && std::floor(number) == number && number >= low &&
               number <= high;
    }
    return false;
}

CapsuleResource validate_capsule_resource(const std::vector<CapsuleResourceRef>& table,
                                          std::int32_t resource_id, std::string fallback_error,
                                          const CapsuleImageReader& reader) {
    CapsuleResource result;
    // No table lookup is made for id 0; whatever the caller passed becomes the error, and an empty
    // text leaves the result without one.
    if (resource_id == 0) {
        result.error = std::move(fallback_error);
        return result;
    }
    try {
        return validate(table, resource_id, reader);
    } catch (const Refusal& refusal) {
        // validate's own partly filled result is lost in the unwinding, so only the code is
        // returned. Exceptions other than Refusal pass on to the caller.
        result.error = refusal.code;
        return result;
    }
}

}  // namespace Tesselink::Linux::Asr
