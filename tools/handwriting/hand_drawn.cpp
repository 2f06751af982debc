/*
 * Splits the file in three nested steps: a line at its TABs into the character and its strokes, a
 * stroke at spaces into points, a point at commas into numbers. The first malformed piece ends the
 * reading with nothing, so a caller never works with part of a file.
 */
#include "tools/handwriting/hand_drawn.h"

#include <fstream>
#include <sstream>

namespace Tesselink::Tools::Handwriting {

std::optional<std::vector<HandDrawnCharacter>> read_hand_drawn(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::vector<HandDrawnCharacter> characters;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        HandDrawnCharacter character;
        std::getline(fields, character.text, '\t');
        std::string field;
        while (std::getline(fields, field, '\t')) {
            std::istringstream points(field);
            std::vector<Linux::Handwriting::StrokePoint> stroke;
            std::string point;
            while (points >> point) {
                std::istringstream numbers(point);
                Linux::Handwriting::StrokePoint made;
                char first = 0;
                char second = 0;
                // "1,2,3" passes. "1,2" lacks a number, and "1,2,3,4" leaves characters unread, so
                // the end is not reached.
                if (!(numbers >> made.x >> first >> made.y >> second >> made.t) || first != ',' ||
                    second != ',' || !numbers.eof()) {
                    return std::nullopt;
                }
                stroke.push_back(made);
            }
            // Two TABs in a row give a stroke without points. It has to be refused before back()
            // is used, which needs at least one point.
            if (stroke.empty()) return std::nullopt;
            stroke.back().pen_up = true;
            character.strokes.push_back(std::move(stroke));
        }
        // Refuses a line that starts with a TAB or has a character but no strokes.
        if (character.text.empty() || character.strokes.empty()) return std::nullopt;
        characters.push_back(std::move(character));
    }
    return characters;
}

}  // namespace Tesselink::Tools::Handwriting
