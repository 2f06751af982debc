/*
 * Adds one commit to a JSON document of per-day and per-session counters by reading it, changing
 * the parsed copy and replacing the file on condition. write_statistics_record takes the lock,
 * rereads the preferences, then loads the document through read_object, which also hands back a
 * stamp of the file as read. Counting, pruning and trimming work in memory, so a failure on the
 * way leaves the disk as it was. The stamp finally goes to replace_file_if_unchanged, which
 * refuses when the path no longer matches it.
 */
#include "host/typing_statistics_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "common/atomic_file.h"
#include "common/lock_file.h"

namespace Tesselink::Linux {
namespace {

using nlohmann::json;

constexpr int kMaxNestingDepth = 64;
constexpr std::int64_t kLockWaitMs = 100;
constexpr int kHoursPerDay = 24;

constexpr const char* kVersion = "version";
constexpr const char* kDays = "days";
constexpr const char* kSessions = "sessions";
constexpr const char* kDeliveryCountingSince = "delivery_counting_since";
constexpr const char* kSchemas = "schemas";
constexpr const char* kSources = "sources";
constexpr const char* kEngineSource = "engine";
constexpr const char* kHours = "hours";
constexpr const char* kId = "id";
constexpr const char* kDay = "day";
constexpr const char* kStartMsecs = "start_msecs";
constexpr const char* kEndMsecs = "end_msecs";
// The order must follow the index of by_class, because add_commit_counters pairs the two arrays by
// position.
constexpr const char* kClassMembers[kCharacterClassCount] = {"chinese", "latin", "digits",
                                                             "punctuation", "other"};

// The comparison covers the JSON type as well as the value: true does not equal 1, while 1.0 does.
bool member_equals(const json& object, const char* name, const json& wanted) {
    const auto it = object.find(name);
    return it != object.end() && *it == wanted;
}

void add_to_counter(json& object, const char* name, double n) {
    json& member = object[name];
    member = member.is_number() ? n + member.get<double>() : n;
}

void add_commit_counters(json& target, const StatisticsRecord& record, int hour) {
    if (!target.is_object()) target = json::object();
    add_to_counter(target, "characters", record.counts.characters);
    add_to_counter(target, "commits", 1);
    add_to_counter(target, "delivery_commits", 1);
    for (std::size_t i = 0; i < kCharacterClassCount; ++i) {
        add_to_counter(target, kClassMembers[i], record.counts.by_class[i]);
    }
    json& hours = target[kHours];
    // A missing, non-array or short value restarts as 24 zeros and loses what it held; an array of
    // 24 or more entries is kept.
    if (!hours.is_array() || hours.size() < kHoursPerDay) hours = json::array();
    while (hours.size() < kHoursPerDay) hours.push_back(0);
    json& slot = hours[static_cast<std::size_t>(hour)];
    slot = slot.is_number() ? record.counts.characters + slot.get<double>()
                            : static_cast<double>(record.counts.characters);
}

std::optional<std::string> format_time(const std::tm& time, const char* format) {
    char buffer[32];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &time);
    if (length == 0) return std::nullopt;
    return std::string(buffer, length);
}

// Keeps the retention_days most recent local days up to the record's own.
void prune_statistics(const std::tm& record_time, json& days, json& sessions, int retention_days) {
    // The record's own day is one of the kept days, hence the minus 1. mktime normalises a day of
    // the month below 1: 10 March 2024 with 90 days gives day -79, which becomes 2023-12-12.
    std::tm cutoff_time = record_time;
    cutoff_time.tm_mday -= retention_days - 1;
    // The cutoff may lie on the other side of a daylight saving change, so mktime has to work out
    // the flag for that date itself.
    cutoff_time.tm_isdst = -1;
    if (std::mktime(&cutoff_time) == static_cast<std::time_t>(-1)) return;
    const std::optional<std::string> cutoff = format_time(cutoff_time, "%Y-%m-%d");
    if (!cutoff) return;
    if (days.is_object()) {
        for (auto it = days.begin(); it != days.end();) {
            // Zero-padded year-month-day text sorts in date order, so a string comparison is
            // enough.
            it = it.key() < *cutoff ? days.erase(it) : std::next(it);
        }
    }
    if (sessions.is_array()) {
        auto& items = sessions.get_ref<json::array_t&>();
        std::erase_if(items, [&](const json& session) {
            if (!session.is_object()) return false;
            const auto day = session.find(kDay);
            return day != session.end() && day->is_string() &&
                   day->get_ref<const std::string&>() < *cutoff;
        });
    }
}

}  // namespace

std::optional<json> read_object(const std::filesystem::path& path, std::uint64_t limit,
                                FileCapture::Stamp* stamp) {
    const FileCapture capture = FileCapture::capture(path, limit, false);
    if (!capture.ok || capture.stamp.error) return std::nullopt;
    if (stamp != nullptr) *stamp = capture.stamp;
    if (!capture.stamp.exists) return json::object();
    // The parser takes a NUL byte for the end of the text; JSON never holds one.
    if (capture.content.find('\0') != std::string::npos) return std::nullopt;
    try {
        // The callback throws because returning false would merely discard the value and let
        // parsing go on.
        const json::parser_callback_t limit_nesting = [](int depth, json::parse_event_t, json&) {
            if (depth > kMaxNestingDepth) throw ReadObjectNestingLimit{};
            return true;
        };
        // With exceptions off, a syntax error gives a discarded value, which the is_object test
        // below rejects. The last argument makes comments an error.
        json value = json::parse(capture.content, limit_nesting, false, false);
        if (!value.is_object() || !member_equals(value, kVersion, 1)) return std::nullopt;
        return value;
    } catch (const ReadObjectNestingLimit&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

StatisticsPreferences read_preferences(const std::filesystem::path& directory) {
    const std::optional<json> file =
        read_object(directory / kStatisticsPreferencesFile, kStatisticsPreferencesLimit);
    if (!file) return {};
    if (!member_equals(*file, "enabled", true)) return {};
    // An absent paused member means not paused, but a present one must be exactly false; null or a
    // string also turns counting off.
    if (const auto paused = file->find("paused"); paused != file->end() && *paused != json(false)) {
        return {};
    }
    const auto generation = file->find("generation");
    if (generation == file->end() || !generation->is_string() ||
        generation->get_ref<const std::string&>().size() != kStatisticsGenerationBytes) {
        return {};
    }
    StatisticsPreferences preferences;
    preferences.generation = generation->get<std::string>();
    if (member_equals(*file, "retention_days", 0)) {
        preferences.retention_days = 0;
    } else if (member_equals(*file, "retention_days", 90)) {
        preferences.retention_days = 90;
    }
    return preferences;
}

StatisticsWrite write_statistics_record(const std::filesystem::path& directory,
                                        const StatisticsRecord& record) {
    LockFile lock;
    if (!lock.acquire((directory / kStatisticsLockFile).string(), 0, kLockWaitMs)) {
        return StatisticsWrite::Failed;
    }
    // Read after the lock is held: a generation changed during the wait is seen here, and the
    // record is dropped rather than counted under the new one.
    const StatisticsPreferences preferences = read_preferences(directory);
    if (preferences.generation != record.generation) return StatisticsWrite::Withdrawn;

    const std::filesystem::path path = directory / kStatisticsFile;
    FileCapture::Stamp stamp;
    std::optional<json> document = read_object(path, kStatisticsFileLimit, &stamp);
    if (!document) return StatisticsWrite::Failed;
    json& root = *document;
    // The shapes are checked before anything is changed, since indexing a non-object by name or
    // calling get_ref on a non-array would throw. A null sessions counts as missing; a null days
    // is refused.
    if (root.contains(kDays) && !root[kDays].is_object()) return StatisticsWrite::Failed;
    if (root.contains(kSessions) && !root[kSessions].is_array() && !root[kSessions].is_null()) {
        return StatisticsWrite::Failed;
    }

    const std::int64_t msecs = record.time_ns / 1000000;
    // Day and hour come from local time, the since stamp from UTC. Second 1700000000 is 22:13:20
    // on 2023-11-14 in UTC, but falls in hour 1 of 2023-11-15 in a zone three hours ahead.
    const std::time_t seconds = static_cast<std::time_t>(record.time_ns / 1000000000);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return StatisticsWrite::Failed;
    const std::optional<std::string> day = format_time(local, "%Y-%m-%d");
    if (!day) return StatisticsWrite::Failed;
    const int hour = local.tm_hour;
    if (hour < 0 || hour >= kHoursPerDay) return StatisticsWrite::Failed;

    // Later insertions into root do not move its existing members, as the default json object is a
    // std::map, so this reference stays usable for the pruning below.
    json& days = root[kDays];
    if (days.is_null()) days = json::object();
    json& day_object = days[*day];
    add_commit_counters(day_object, record, hour);
    for (const auto& [member, key] :
         {std::pair{kSchemas, record.scheme}, std::pair{kSources, std::string(kEngineSource)}}) {
        json& group = day_object[member];
        if (!group.is_object()) group = json::object();
        add_commit_counters(group[key], record, hour);
    }

    json& sessions = root[kSessions];
    if (sessions.is_null()) sessions = json::array();
    auto& items = sessions.get_ref<json::array_t&>();
    // Searches from the end, where new entries are appended. Id and day must both match, so a
    // session that runs past midnight gets a second entry.
    auto found = std::find_if(items.rbegin(), items.rend(), [&](const json& session) {
        return session.is_object() && member_equals(session, kId, record.session) &&
               member_equals(session, kDay, *day);
    });
    json* session = nullptr;
    if (found != items.rend()) {
        session = &*found;
    } else {
        items.push_back(json{{kDay, *day}, {kId, record.session}, {kStartMsecs, msecs}});
        session = &items.back();
    }
    // The session pointer is set after push_back, which may move the elements, and must be used
    // before pruning and trimming, which may erase or move them.
    add_commit_counters(*session, record, hour);
    (*session)[kEndMsecs] = msecs;

    if (preferences.retention_days != 0) {
        prune_statistics(local, days, sessions, preferences.retention_days);
    }
    // New entries go to the back, so the surplus is cut from the front: of 2003 entries the first
    // three go.
    if (items.size() > kStatisticsSessionLimit) {
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(
                                                       items.size() - kStatisticsSessionLimit));
    }
    if (!root.contains(kDeliveryCountingSince)) {
        std::tm utc{};
        if (::gmtime_r(&seconds, &utc) == nullptr) return StatisticsWrite::Failed;
        const std::optional<std::string> since = format_time(utc, "%Y-%m-%dT%H:%M:%SZ");
        if (!since) return StatisticsWrite::Failed;
        root[kDeliveryCountingSince] = *since;
    }
    // read_object rejects an existing file without this version, so a document started from a
    // missing file has to gain it here.
    root[kVersion] = 1;

    const std::string text = compact_json(root);
    // The same limit applies when reading; a larger file, once written, could not be loaded again.
    if (text.size() > kStatisticsFileLimit) return StatisticsWrite::Failed;
    return replace_file_if_unchanged(path, stamp, text) ? StatisticsWrite::Written
                                                        : StatisticsWrite::Failed;
}

bool replace_file_if_unchanged(const std::filesystem::path& path,
                               const FileCapture::Stamp& expected, std::string_view bytes) {
    if (expected.error || (expected.exists && !S_ISREG(expected.mode))) return false;
    Storage::PublishOptions options;
    if (expected.exists) options.mode = expected.mode & 0777;
    // Another writer may have replaced the file since it was read: then this
    // record is not placed over theirs.
    options.may_place = [&] {
        struct stat status {};
        // lstat does not follow a link, so a symbolic link put at the path fails the regular-file
        // test. A missing path is accepted just when it was missing at the read.
        if (::lstat(path.c_str(), &status) != 0) return !expected.exists && errno == ENOENT;
        return expected.exists && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
               FileCapture::Stamp::from_stat(status) == expected;
    };
    return Storage::publish_bytes(path.string(), bytes, options).ok();
}

std::string compact_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace Tesselink::Linux
