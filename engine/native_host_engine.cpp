/*
 * Starts the typing engine in a fixed order: initialise the session, install the category
 * dictionary source, map it once, install the daily-phrase reader, then wrap the session with its
 * abilities. A failed initialisation or an exception ends in a stderr line and an empty engine,
 * whereas a refused first category mapping costs a line and start-up goes on. The bare variant
 * shares just the wrapping step and leaves initialisation to its caller.
 */
#include "engine/native_host_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "common/stderr_line.h"
#include "dictionary/category_dictionary_source.h"
#include "dictionary/daily_phrase_reader.h"
#include "engine/zy_native_session.h"

namespace Tesselink::Linux {

namespace {

// The raw pointer is taken before the move, because `session` is null afterwards. Both ability
// pointers name the very session handed over as the first value, so they must not be used after
// that session is destroyed.
Engine::NativeHostEngine with_abilities(std::unique_ptr<input_engine::ZyNativeSession> session) {
    input_engine::ZyNativeSession* raw = session.get();
    return {std::move(session), raw, raw};
}

// Why the engine refused to start, for its one line: the first required system
// dictionary that cannot be read, or both when the engine refused readable files.
std::string dictionary_failure(const std::string& directory) {
    std::string both;
    for (const char* name : {"pycore.lexon", "pycom.lexon"}) {
        const std::string path = (std::filesystem::path(directory) / name).string();
        // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer; the
        // fstat below then reports it as not a regular file.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return path + " (" + std::strerror(errno) + ")";
        struct stat info {};
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        if (!regular) return path + " (not a regular file)";
        if (info.st_size == 0) return path + " (empty)";
        // Reached when the file looks fine from outside. If both do, the line names the two paths
        // joined by " or ", since neither can be singled out.
        both += both.empty() ? path : " or " + path;
    }
    return both + " (damaged or of another format)";
}

}  // namespace

Engine::NativeHostEngine create_native_host_engine(
    input_engine::ZyNativeResources resources, input_engine::ZyConfiguration configuration,
    const std::filesystem::path& data_root, std::function<void()> daily_phrases_changed,
    NativeScheduler schedule, std::function<void()> category_dictionaries_ready) {
    try {
        // Copied before `resources` is moved into the session, because the failure line below
        // still needs the directory.
        const std::string resources_directory = resources.dictionary_directory;
        auto session =
            std::make_unique<input_engine::ZyNativeSession>(std::move(resources), configuration);
        if (!session->initialize()) {
            write_stderr_line("Native Host: the typing engine cannot start: " +
                              dictionary_failure(resources_directory));
            return {};
        }

        session->set_category_dictionary_provider(make_native_category_dictionary_source(
            data_root / "dict", std::move(schedule), std::move(category_dictionaries_ready)));
        if (session->update_category_dictionaries() == Engine::CategoryDictionaryUpdate::refused)
            write_stderr_line("Native Host: initial category dictionary mapping rejected");

        auto reader = std::make_shared<DailyPhraseIpc::CandidateReader>(
            data_root.string(), std::move(daily_phrases_changed));
        // The lambda shares ownership of the reader, so the reader lives as long as the provider
        // the session holds.
        session->set_daily_phrase_provider([reader] { return reader->index(); });
        return with_abilities(std::move(session));
    } catch (const std::exception& error) {
        // The half-wired session is destroyed on the way out; the host starts without
        // an engine, as it does when the engine cannot be initialised.
        write_stderr_line(std::string("Native Host: cannot start the engine (") + error.what() +
                          ")");
    } catch (...) {
        write_stderr_line("Native Host: cannot start the engine (unknown error)");
    }
    return {};
}

Engine::NativeHostEngine make_native_engine_session(input_engine::ZyNativeResources resources,
                                                    input_engine::ZyConfiguration configuration) {
    return with_abilities(
        std::make_unique<input_engine::ZyNativeSession>(std::move(resources), configuration));
}

// The flag is passed on without inversion: true asks for simplified output although the name
// speaks of traditional. A null `modes` stops at the first operand.
bool set_engine_traditional_output(Engine::IEngineModes* modes, bool simplified) {
    return modes && modes->set_simplified_output(simplified);
}

}  // namespace Tesselink::Linux
