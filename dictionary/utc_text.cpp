/*
 * Converts between milliseconds since 1970 and the time text of the records, in UTC throughout.
 * Formatting takes its fields from gmtime_r; parsing reads fields at fixed positions, turns the
 * date into days by arithmetic alone and then subtracts the zone offset. Unusable input gives an
 * empty string one way and nullopt the other.
 */
#include "dictionary/utc_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace Tesselink::Linux::DictionaryStorage {

namespace {

bool leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1..12, since it indexes the table; parse_utc tests the month before it calls
// this.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as months 10 and 11 of the year before, which puts the leap day
    // at the end of the counted year.
    year -= month <= 2;
    // Rounds down for negative years too, so year_of_era stays within 0..399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // Days before the month, counted from March: March 0, April 155 / 5 = 31, May 308 / 5 = 61.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 1970-01-01 is era 4, year 369, day 306: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// The number made of `count` ASCII digits at `offset`, or -1.
int digits(std::string_view text, std::size_t offset, std::size_t count) {
    int value = 0;
    for (std::size_t i = offset; i < offset + count; ++i) {
        // The caller makes sure the range lies inside the text; -1 then fails the caller's range
        // checks.
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::int64_t now_utc_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string format_utc(std::optional<std::int64_t> time_ms) {
    if (!time_ms) return {};
    std::int64_t seconds = *time_ms / 1000;
    std::int64_t millis = *time_ms % 1000;
    // Division rounds toward zero, so times before 1970 need a borrow: -1 ms becomes second -1 and
    // 999 ms, 23:59:59.999 on 1969-12-31.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const auto when = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (!::gmtime_r(&when, &fields)) return {};
    const long long year = static_cast<long long>(fields.tm_year) + 1900;
    // Four year digits keep every field at the position parse_utc expects.
    if (year < 1 || year > 9999) return {};
    char text[40];
    const int length =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                      static_cast<int>(year), fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                      fields.tm_min, fields.tm_sec, static_cast<int>(millis));
    if (length < 0 || length >= static_cast<int>(sizeof text)) return {};
    return std::string(text, static_cast<std::size_t>(length));
}

std::optional<std::int64_t> parse_utc(std::string_view text) {
    // 19 characters of date and time plus at least one of zone; the size test comes first because
    // the others index the text.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    // The month test must precede days_in_month. A second of 60 is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t millis = 0;
    if (text[at] == '.') {
        ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        const std::size_t count = at - start;
        if (count < 1 || count > 3) return std::nullopt;
        millis = digits(text, start, count);
        // Scales the fraction to milliseconds: ".5" gives 500, ".05" gives 50.
        if (count == 1) millis *= 100;
        if (count == 2) millis *= 10;
    }
    // The zone must be the whole rest, so trailing characters are refused.
    const std::string_view zone = text.substr(at);
    std::int64_t offset_ms = 0;
    if (zone == "Z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const int zone_hours = digits(zone, 1, 2);
        const int zone_minutes = digits(zone, 4, 2);
        if (zone_hours < 0 || zone_hours > 23 || zone_minutes < 0 || zone_minutes > 59)
            return std::nullopt;
        // Local time runs ahead of UTC by a positive offset: 08:00+08:00 less 28,800,000 ms is
        // 00:00Z.
        offset_ms = (zone_hours * 60 + zone_minutes) * 60'000LL;
        if (zone[0] == '-') offset_ms = -offset_ms;
    } else {
        return std::nullopt;
    }
    const std::int64_t seconds =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86'400 +
        hour * 3600 + minute * 60 + second;
    return seconds * 1000 + millis - offset_ms;
}

}  // namespace Tesselink::Linux::DictionaryStorage
