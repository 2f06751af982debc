/*
 * Turns a flat file of trained floats into the model's full list of tensors, and turns character
 * frequencies into bias shifts for its output layer. The two halves meet through the character
 * list: its order fixes the output columns in the weights, the lines expected in the frequency
 * data and the slots of the shifts. So the result of prior_shifts can go straight into
 * trained_tensors, provided both get the same list. Parsing failures come back as an empty
 * optional with the error text filled in.
 */
#include "tools/handwriting/trained_model.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "panels/handwriting/handwriting_model.h"

namespace Tesselink::Tools::Handwriting {
namespace {

namespace Recogniser = Tesselink::Linux::Handwriting;

// Positions in the table from required_tensors(): rows 0 to 26 are copied unchanged, and 27 and 28
// are the output layer. Reordering that table means changing these too.
constexpr std::size_t kOutputWeightsRow = 27;
constexpr std::size_t kOutputBiasRow = 28;
constexpr std::uint64_t kHidden = 64;
constexpr float kUnusedClassBias = -30.0F;

std::uint64_t element_count(const std::vector<std::int64_t>& dims) {
    std::uint64_t count = 1;
    for (const std::int64_t dim : dims) count *= static_cast<std::uint64_t>(dim);
    return count;
}

// The code point of a text that is exactly one UTF-8 character of three bytes
// (every trained character lies in the CJK block).
std::optional<char32_t> single_character(std::string_view text) {
    // For example 口, bytes E5 8F A3, gives 0x5000 + 0x3C0 + 0x23 = U+53E3.
    if (text.size() != 3) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[0]);
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return std::nullopt;
    return static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
}

}  // namespace

std::uint64_t trained_weight_count(std::size_t characters) {
    std::uint64_t count = 0;
    const auto table = Recogniser::required_tensors();
    for (std::size_t row = 0; row < kOutputWeightsRow; ++row)
        count += element_count(table[row].dims);
    // The extra column is the blank's. Each column costs 64 weights and one bias, so two
    // characters add 3 * 64 + 3 = 195 floats.
    const std::uint64_t columns = 1 + static_cast<std::uint64_t>(characters);
    return count + kHidden * columns + columns;
}

std::optional<std::vector<TensorSpec>> trained_tensors(std::string_view weights,
                                                       std::span<const std::string> characters,
                                                       std::span<const float> bias_shifts,
                                                       std::string& error) {
    // The file's bytes are copied into floats as they stand, so the host's byte order has to
    // match.
    static_assert(std::endian::native == std::endian::little);
    const std::uint64_t expected = trained_weight_count(characters.size());
    // The remainder is tested as well because the division alone would let one to three stray
    // trailing bytes through.
    if (weights.size() % sizeof(float) != 0 || weights.size() / sizeof(float) != expected) {
        error = "the weights hold " + std::to_string(weights.size()) + " bytes, not " +
                std::to_string(expected * sizeof(float));
        return std::nullopt;
    }
    if (!bias_shifts.empty() && bias_shifts.size() != characters.size()) {
        error = std::to_string(bias_shifts.size()) + " bias shifts for " +
                std::to_string(characters.size()) + " characters";
        return std::nullopt;
    }
    std::vector<std::size_t> classes;
    classes.reserve(characters.size());
    for (const std::string& text : characters) {
        const auto code_point = single_character(text);
        try {
            // Thrown only to share the handler below, so a malformed text and a character without
            // a class give the same error.
            if (!code_point) throw std::out_of_range("not one character");
            classes.push_back(class_of(*code_point));
        } catch (const std::out_of_range&) {
            error = "a trained character has no class (line " + std::to_string(classes.size() + 1) +
                    ")";
            return std::nullopt;
        }
    }
    const char* cursor = weights.data();
    // Copies without a bounds check, relying on the exact size test above. The order of the calls
    // is the file's layout: the plain tensors, then the output weights, then the output biases.
    const auto take = [&cursor](float* out, std::uint64_t count) {
        std::memcpy(out, cursor, count * sizeof(float));
        cursor += count * sizeof(float);
    };
    std::vector<TensorSpec> tensors;
    const auto table = Recogniser::required_tensors();
    for (const Recogniser::RequiredTensor& required : table) {
        tensors.push_back({std::string(required.name), required.dims,
                           std::vector<float>(element_count(required.dims), 0.0F)});
    }
    for (std::size_t row = 0; row < kOutputWeightsRow; ++row) {
        take(tensors[row].values.data(), tensors[row].values.size());
    }
    const std::size_t columns = 1 + classes.size();
    std::vector<float> trained_weights(kHidden * columns);
    std::vector<float> trained_biases(columns);
    take(trained_weights.data(), trained_weights.size());
    take(trained_biases.data(), trained_biases.size());
    // Column 0 is the blank, which gets no shift, so character i sits at column 1 + i.
    for (std::size_t i = 0; i < bias_shifts.size(); ++i) trained_biases[1 + i] += bias_shifts[i];

    std::vector<float>& out_weights = tensors[kOutputWeightsRow].values;  // 64 x classes
    std::vector<float>& out_biases = tensors[kOutputBiasRow].values;
    // Must come before the columns are placed, or it would wipe their biases. The weights are
    // already zero, so an unplaced class scores -30 whatever the input.
    out_biases.assign(out_biases.size(), kUnusedClassBias);
    const auto place = [&](std::size_t column, std::size_t k) {
        for (std::size_t j = 0; j < kHidden; ++j) {
            // Both matrices are stored by hidden unit, but with different row lengths. With two
            // characters, unit 2 of column 1 is read from 2 * 3 + 1 = 7.
            out_weights[j * kClassCount + k] = trained_weights[j * columns + column];
        }
        out_biases[k] = trained_biases[column];
    };
    place(0, kBlankClass);
    for (std::size_t i = 0; i < classes.size(); ++i) place(1 + i, classes[i]);
    return tensors;
}

std::optional<std::vector<float>> prior_shifts(std::string_view frequencies,
                                               std::span<const std::string> characters,
                                               std::string& error, float weight) {
    std::vector<float> shifts;
    shifts.reserve(characters.size());
    std::size_t at = 0;
    // A final newline is optional, but a blank line is an error because it has no TAB.
    while (at < frequencies.size()) {
        std::size_t end = frequencies.find('\n', at);
        if (end == std::string_view::npos) end = frequencies.size();
        const std::string_view line = frequencies.substr(at, end - at);
        at = end + 1;
        const std::size_t tab = line.find('\t');
        const std::string line_number = std::to_string(shifts.size() + 1);
        // The count is compared first so that a surplus line never indexes past the end of the
        // characters.
        if (shifts.size() == characters.size() || tab == std::string_view::npos ||
            line.substr(0, tab) != characters[shifts.size()]) {
            error = "line " + line_number + " names another character";
            return std::nullopt;
        }
        const std::string_view digits = line.substr(tab + 1);
        // Hides the parameter of the same name until the end of the loop body; the scaling at the
        // end uses the parameter.
        std::uint64_t weight = 0;
        const auto [end_of_number, failure] =
            std::from_chars(digits.data(), digits.data() + digits.size(), weight);
        // The number must fill the rest of the line, so trailing spaces, a carriage return, a sign
        // or a value beyond 64 bits are all refused.
        if (failure != std::errc{} || end_of_number != digits.data() + digits.size() ||
            digits.empty()) {
            error = "line " + line_number + " has no weight";
            return std::nullopt;
        }
        shifts.push_back(static_cast<float>(std::log1p(static_cast<double>(weight))));
    }
    if (shifts.size() != characters.size()) {
        error = std::to_string(shifts.size()) + " weights for " +
                std::to_string(characters.size()) + " characters";
        return std::nullopt;
    }
    // Without characters there is no median element to read.
    if (shifts.empty()) return shifts;
    // Selecting the median reorders its input, and the shifts must stay in character order.
    std::vector<float> sorted = shifts;
    std::nth_element(sorted.begin(),
                     sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const float median = sorted[sorted.size() / 2];
    // Weights 0, 9 and 99 have logs 0, 2.30 and 4.61; less the median 2.30 and times 0.2, the
    // shifts are 0, 0 and about 0.46.
    for (float& shift : shifts) shift = std::max(0.0F, weight * (shift - median));
    return shifts;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    // Binary mode keeps the bytes untranslated, which the float data needs. An empty file gives an
    // empty string, not nullopt.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace Tesselink::Tools::Handwriting
