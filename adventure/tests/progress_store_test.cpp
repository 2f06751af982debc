/*
 * Checks the progress store against files held in memory. StoreFixture joins MemoryFiles, whose
 * fields switch failures on, with ManualPorts, whose two queues stand in for the worker and the
 * main thread. With these ports a request only queues work, and nothing runs until drain() is
 * called, so a test can inspect the queues or add requests before the callbacks arrive. Afterwards
 * the tests compare the callback results with the stored files, the log of writes and the number
 * of locks still held.
 */
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "adventure/progress_store.h"
#include "common/sha256.h"

namespace Tesselink::Adventure {
namespace {

// A progress directory in memory whose every file call can be made to fail.
class MemoryFiles : public StoreFiles {
public:
    std::map<std::string, std::string> files;
    bool directory_ok = true;
    bool lock_ok = true;
    bool read_only = false;  // the lock file can be neither made nor opened for writing
    std::set<std::string> links;
    // A name listed here reads as present but failed, and needs no entry in files, because read()
    // looks here first.
    std::set<std::string> unreadable;
    std::set<std::string> unwritable;
    bool empty_digest = false;
    // Logs successful writes in order; a refused write leaves no entry. Tests clear it to look at
    // a single save.
    std::vector<std::string> writes;
    // Counts the locks alive now. A value of 0 after a load or save shows that the store let go of
    // its lock on the error paths too.
    int locks_held = 0;

    bool ensure_directory() override { return directory_ok; }
    // Gives one of three answers: no lock because the folder is read-only (second field true), no
    // lock because another holder has it (the default value), or a held lock. read_only is tested
    // first, so it wins over lock_ok.
    LockAttempt try_lock() override {
        if (read_only) return {nullptr, true};
        if (!lock_ok) return {};
        // The count follows the lifetime of the object: construction adds one and destruction
        // takes one away. It refers to the counter inside MemoryFiles, which must therefore
        // outlive every lock it hands out.
        struct Held : Lock {
            explicit Held(int& count) : count_(count) { ++count_; }
            ~Held() override { --count_; }
            int& count_;
        };
        return {std::make_unique<Held>(locks_held), false};
    }
    bool is_link(const std::string& name) override { return links.contains(name); }
    // The order of the checks decides the answer: a failed read first, then a missing file, then
    // the size. A missing file is a successful read of nothing, {false, true}, which lets the
    // store tell an empty start from a failure. The limit is inclusive: a file of exactly limit
    // bytes is returned, and one byte more gives no bytes and sets the fourth field.
    ReadResult read(const std::string& name, std::size_t limit) override {
        if (unreadable.contains(name)) return {true, false, {}};
        const auto found = files.find(name);
        if (found == files.end()) return {false, true, {}};
        if (found->second.size() > limit) return {true, false, {}, true};
        return {true, true, found->second};
    }
    bool write_atomically(const std::string& name, std::string_view bytes) override {
        // Refuses before anything changes, so a failed write leaves both the old contents and the
        // log as they were, as an atomic replacement would.
        if (unwritable.contains(name)) return false;
        writes.push_back(name);
        files[name] = std::string(bytes);
        return true;
    }
    // The real digest is used unless empty_digest is set, so that recovery_name() computes the
    // same file names as the store does.
    std::string sha256(std::string_view bytes) override {
        return empty_digest ? std::string() : Linux::sha256_hex(bytes);
    }
};

// Two queues that the test drains by hand, so that it decides when work runs.
struct ManualPorts {
    std::deque<Store::Closure> worker;
    std::deque<Store::Closure> main;

    // Both closures capture this, so the object must stay where it is and outlive the store and
    // any work already posted.
    Store::Ports ports() {
        return {[this](Store::Closure c) { worker.push_back(std::move(c)); },
                [this](Store::Closure c) { main.push_back(std::move(c)); }};
    }
    // Runs worker tasks first, then main tasks, and repeats until both queues are empty. The outer
    // loop is needed because a worker task can post a result to the main queue, and a callback run
    // there can post new work.
    void drain() {
        while (!worker.empty() || !main.empty()) {
            while (!worker.empty()) {
                // The task leaves the queue before it runs, so while it runs the queue holds only
                // work that has not started, including whatever the task itself posts.
                auto task = std::move(worker.front());
                worker.pop_front();
                task();
            }
            while (!main.empty()) {
                auto task = std::move(main.front());
                main.pop_front();
                task();
            }
        }
    }
};

// Builds the name of the recovery copy from the contents being preserved: the first 16 hex digits
// of their SHA-256. Equal contents thus share one name, and different contents get different names
// in practice.
std::string recovery_name(std::string_view document) {
    return "travel-party.recovery-" + Linux::sha256_hex(document).substr(0, 16) + ".json";
}

struct StoreFixture {
    // The order of the members matters: store is initialised from files and ports, so it comes
    // last, and it is destroyed first. The files are shared with the store, so a test can still
    // change or inspect them.
    std::shared_ptr<MemoryFiles> files = std::make_shared<MemoryFiles>();
    ManualPorts ports;
    Store store{files, ports.ports()};

    // Runs one save to its end and returns the reported error. The start value of -1 is expected
    // by no test, so a callback that never comes shows up as a mismatch. The callback writes to a
    // local variable, which is why the queues are drained before returning.
    StoreError save(std::string text, bool preserve) {
        StoreError result = static_cast<StoreError>(-1);
        store.save(std::move(text), preserve, [&](StoreError e) { result = e; });
        ports.drain();
        return result;
    }
    std::pair<std::string, StoreError> load() {
        // "unset" and -1 keep a callback that was not called apart from a load that returned an
        // empty text.
        std::pair<std::string, StoreError> result{"unset", static_cast<StoreError>(-1)};
        store.load([&](std::string text, StoreError e) { result = {std::move(text), e}; });
        ports.drain();
        return result;
    }
};

TEST(ProgressStore, MessagesAreFixed) {
    EXPECT_EQ(store_error_message(StoreError::None), "");
    EXPECT_EQ(store_error_message(StoreError::Locked),
              "旅行团存档正在被另一个进程使用，本次保存未写入");
    EXPECT_EQ(store_error_message(StoreError::WriteFailed),
              "旅行团进度保存失败，请检查本地目录权限");
    // 11 lies just past the codes 1 to 10 that must have a message below; an unknown code gives an
    // empty text.
    EXPECT_EQ(store_error_message(static_cast<StoreError>(11)), "");
    for (int e = 1; e <= 10; ++e) {
        SCOPED_TRACE(e);
        EXPECT_FALSE(store_error_message(static_cast<StoreError>(e)).empty());
    }
}

TEST(ProgressStore, RefusesMissingPorts) {
    ManualPorts ports;
    auto p = ports.ports();
    EXPECT_THROW(Store(nullptr, p), std::invalid_argument);
    // The worker port comes first in Ports. Here the main port is empty, and in the next check the
    // worker port is; either one missing must stop the construction.
    EXPECT_THROW(Store(std::make_shared<MemoryFiles>(), {p.post_to_worker, {}}),
                 std::invalid_argument);
    EXPECT_THROW(Store(std::make_shared<MemoryFiles>(), {{}, p.post_to_main}),
                 std::invalid_argument);
}

// Each case sets up a fresh store and loads once. The size limit is inclusive: 100000 bytes load
// in full, while 100001 give Unreadable and no text, not a shortened one. The read-only cases also
// fix which error wins when two apply.
TEST(ProgressStore, LoadsWithinTheLimit) {
    struct Case {
        const char* name;
        std::function<void(MemoryFiles&)> setup;
        std::string text;
        StoreError error;
    };
    const Case cases[] = {
        {"no document", [](MemoryFiles&) {}, "", StoreError::None},
        {"empty document", [](MemoryFiles& f) { f.files["travel-party.json"] = ""; }, "",
         StoreError::None},
        {"100000 bytes",
         [](MemoryFiles& f) { f.files["travel-party.json"] = std::string(100000, 'a'); },
         std::string(100000, 'a'), StoreError::None},
        {"100001 bytes",
         [](MemoryFiles& f) { f.files["travel-party.json"] = std::string(100001, 'a'); }, "",
         StoreError::Unreadable},
        {"unreadable", [](MemoryFiles& f) { f.unreadable.insert("travel-party.json"); }, "",
         StoreError::ReadFailed},
        {"no directory", [](MemoryFiles& f) { f.directory_ok = false; }, "", StoreError::Directory},
        {"locked", [](MemoryFiles& f) { f.lock_ok = false; }, "", StoreError::Locked},
        {"a link",
         [](MemoryFiles& f) {
             // The document exists and could be read, so the empty text shows that the link was
             // refused and not followed.
             f.files["travel-party.json"] = "{}";
             f.links.insert("travel-party.json");
         },
         "", StoreError::Link},
        // Nobody can replace the document in a folder that cannot be written:
        // it is read without the lock, and the error says saving is off.
        {"a read-only folder",
         [](MemoryFiles& f) {
             // Text and error arrive together here. A caller that drops the text whenever the
             // error is not None would lose a document that was read correctly.
             f.read_only = true;
             f.files["travel-party.json"] = "{}";
         },
         "{}", StoreError::ReadOnly},
        {"a read-only folder without a document", [](MemoryFiles& f) { f.read_only = true; }, "",
         StoreError::ReadOnly},
        {"a read-only folder, 100001 bytes",
         [](MemoryFiles& f) {
             // Size, read and link errors replace ReadOnly, since they explain why there is no
             // text at all.
             f.read_only = true;
             f.files["travel-party.json"] = std::string(100001, 'a');
         },
         "", StoreError::Unreadable},
        {"a read-only folder, unreadable",
         [](MemoryFiles& f) {
             f.read_only = true;
             f.unreadable.insert("travel-party.json");
         },
         "", StoreError::ReadFailed},
        {"a read-only folder, a link",
         [](MemoryFiles& f) {
             f.read_only = true;
             f.files["travel-party.json"] = "{}";
             f.links.insert("travel-party.json");
         },
         "", StoreError::Link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture fixture;
        c.setup(*fixture.files);
        const auto [text, error] = fixture.load();
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(text, c.text);
        // Holds for the locked and read-only cases as well, where no lock was ever handed out.
        EXPECT_EQ(fixture.files->locks_held, 0);
    }
}

// With preserve set, a save must first secure the old document in a recovery copy: read it, digest
// it, then match or write the copy. A failure at any of these steps, or earlier at the directory,
// lock, link or size check, leaves the document untouched.
TEST(ProgressStore, SavesOrRefusesLeavingTheDocument) {
    struct Case {
        const char* name;
        std::function<void(MemoryFiles&)> setup;
        std::string text;
        bool preserve;
        StoreError error;
        // Whether the document holds the new text afterwards. In this table it is true exactly
        // where the error is None.
        bool replaced;
    };
    // The document that is in place before the save, apart from the case that supplies one over
    // the limit. It is also needed to name the recovery copy that some cases tamper with.
    const std::string old = "{\"old\":1}";
    const Case cases[] = {
        {"100000 bytes", [](MemoryFiles&) {}, std::string(100000, 'b'), false, StoreError::None,
         true},
        {"100001 bytes", [](MemoryFiles&) {}, std::string(100001, 'b'), false, StoreError::TooLarge,
         false},
        {"no directory", [](MemoryFiles& f) { f.directory_ok = false; }, "x", false,
         StoreError::Directory, false},
        {"locked", [](MemoryFiles& f) { f.lock_ok = false; }, "x", false, StoreError::Locked,
         false},
        {"a link", [](MemoryFiles& f) { f.links.insert("travel-party.json"); }, "x", false,
         StoreError::Link, false},
        {"old document unreadable",
         [](MemoryFiles& f) { f.unreadable.insert("travel-party.json"); }, "x", true,
         StoreError::PreservePrevious, false},
        {"old document over the limit",
         [](MemoryFiles& f) { f.files["travel-party.json"] = std::string(100001, 'o'); }, "x", true,
         StoreError::PreservePrevious, false},
        {"no digest", [](MemoryFiles& f) { f.empty_digest = true; }, "x", true,
         StoreError::PreservePrevious, false},
        {"a different recovery copy",
         [&](MemoryFiles& f) { f.files[recovery_name(old)] = "other"; }, "x", true,
         StoreError::BackupMismatch, false},
        {"an unreadable recovery copy",
         [&](MemoryFiles& f) { f.unreadable.insert(recovery_name(old)); }, "x", true,
         StoreError::BackupMismatch, false},
        {"recovery copy unwritable",
         [&](MemoryFiles& f) { f.unwritable.insert(recovery_name(old)); }, "x", true,
         StoreError::WriteFailed, false},
        {"document unwritable", [](MemoryFiles& f) { f.unwritable.insert("travel-party.json"); },
         "x", false, StoreError::WriteFailed, false},
        {"a read-only folder", [](MemoryFiles& f) { f.read_only = true; }, "x", true,
         StoreError::ReadOnly, false},
        {"empty text", [](MemoryFiles&) {}, "", false, StoreError::None, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture fixture;
        if (std::string_view(c.name) != "old document over the limit") {
            fixture.files->files["travel-party.json"] = old;
        }
        c.setup(*fixture.files);
        // Taken after the setup, so it is the state the save really meets, including the oversized
        // document.
        const std::string before = fixture.files->files["travel-party.json"];
        EXPECT_EQ(fixture.save(c.text, c.preserve), c.error);
        EXPECT_EQ(fixture.files->files["travel-party.json"], c.replaced ? c.text : before);
        // This case asks for preserve, so an empty log shows that not even the recovery copy was
        // attempted with success.
        if (c.error == StoreError::ReadOnly) {
            EXPECT_TRUE(fixture.files->writes.empty());
        }
        EXPECT_EQ(fixture.files->locks_held, 0);
    }
}

TEST(ProgressStore, RecoveryCopyIsWrittenOnceAndMatched) {
    StoreFixture fixture;
    // Without an old document only the document is written.
    EXPECT_EQ(fixture.save("D", true), StoreError::None);
    // preserve was set, but there was nothing to preserve, so no copy appears.
    EXPECT_EQ(fixture.files->writes, std::vector<std::string>{"travel-party.json"});

    fixture.files->writes.clear();
    EXPECT_EQ(fixture.save("E", true), StoreError::None);
    // The copy is named after "D", the contents being replaced, not after the new text "E".
    const std::string copy = recovery_name("D");
    // The order is part of the contract: the copy is in place before the document is overwritten,
    // so if the second write fails or is interrupted, the old contents exist under at least one
    // name.
    EXPECT_EQ(fixture.files->writes, (std::vector<std::string>{copy, "travel-party.json"}));
    EXPECT_EQ(fixture.files->files[copy], "D");

    // Back to D, then E again: the copy of D exists and matches.
    EXPECT_EQ(fixture.save("D", false), StoreError::None);
    // Drops the entry for going back to D, so that the log shows only the second change to E.
    fixture.files->writes.clear();
    EXPECT_EQ(fixture.save("E", true), StoreError::None);
    // The matching copy is reused and not written again.
    EXPECT_EQ(fixture.files->writes, std::vector<std::string>{"travel-party.json"});
}

TEST(ProgressStore, QueuedSavesMergeButNeverPastALoad) {
    StoreFixture fixture;
    fixture.files->files["travel-party.json"] = "D";
    int a_calls = 0;
    int b_calls = 0;
    // Two saves still waiting become one job. It takes the text and callback of the later save but
    // keeps preserve if either asked for it: here text "B" from the second and the flag from the
    // first.
    fixture.store.save("A", true, [&](StoreError) { ++a_calls; });
    fixture.store.save("B", false, [&](StoreError e) {
        ++b_calls;
        EXPECT_EQ(e, StoreError::None);
    });
    EXPECT_EQ(fixture.ports.worker.size(), 1u);
    fixture.ports.drain();
    // The callback of a save that was merged away is not called, so a caller must not count on one
    // callback for each save.
    EXPECT_EQ(a_calls, 0);
    EXPECT_EQ(b_calls, 1);
    // One write of the document, after the copy that A's flag asked for.
    EXPECT_EQ(fixture.files->writes,
              (std::vector<std::string>{recovery_name("D"), "travel-party.json"}));
    EXPECT_EQ(fixture.files->files["travel-party.json"], "B");

    std::vector<std::string> order;
    // The load in the middle keeps the two saves apart. Merging S1 into S2 across it would change
    // what the load reads and would lose the callback of S1.
    fixture.store.save("S1", false, [&](StoreError) { order.push_back("save S1"); });
    fixture.store.load([&](std::string text, StoreError) { order.push_back("load " + text); });
    fixture.store.save("S2", false, [&](StoreError) { order.push_back("save S2"); });
    fixture.ports.drain();
    EXPECT_EQ(order, (std::vector<std::string>{"save S1", "load S1", "save S2"}));
    EXPECT_EQ(fixture.files->files["travel-party.json"], "S2");
}

TEST(ProgressStore, OneRunAtATimeAndANewRunAfterTheQueueEmpties) {
    StoreFixture fixture;
    // The first request posts a run and the second joins its queue, so the worker gets one closure
    // for both.
    fixture.store.load([](std::string, StoreError) {});
    fixture.store.load([](std::string, StoreError) {});
    EXPECT_EQ(fixture.ports.worker.size(), 1u);
    fixture.ports.drain();
    fixture.store.load([](std::string, StoreError) {});
    // The store must notice that its run has ended. If it still believed one to be active, it
    // would post nothing here and the request would wait forever.
    EXPECT_EQ(fixture.ports.worker.size(), 1u);
    fixture.ports.drain();
}

TEST(ProgressStore, ASaveQueuedWhileRunningIsNotMergedIntoTheRunningOne) {
    // Queues a save from inside the first write, while that job runs.
    struct HookFiles : MemoryFiles {
        std::function<void()> during_write;
        bool write_atomically(const std::string& name, std::string_view bytes) override {
            // The hook is emptied before it is called, so it fires on the first write only; the
            // write of "B" does not queue yet another save. It runs before the bytes are stored,
            // while the job for "A" is still under way.
            if (auto hook = std::exchange(during_write, nullptr)) hook();
            return MemoryFiles::write_atomically(name, bytes);
        }
    };
    auto files = std::make_shared<HookFiles>();
    ManualPorts ports;
    Store store(files, ports.ports());
    std::vector<std::string> done;
    // Set only once the store exists, because the hook refers to it.
    files->during_write = [&] { store.save("B", false, [&](StoreError) { done.push_back("B"); }); };
    store.save("A", false, [&](StoreError) { done.push_back("A"); });
    ports.drain();
    // Had "B" been merged into the running job, the callback of "A" would be missing and there
    // would be one write instead of two.
    EXPECT_EQ(done, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(files->writes.size(), 2u);
    EXPECT_EQ(files->files["travel-party.json"], "B");
}

TEST(ProgressStore, ADiscardedRunLeavesLaterJobsQueued) {
    auto files = std::make_shared<MemoryFiles>();
    int posts = 0;
    int calls = 0;
    // The worker port counts the closure and throws it away, as a worker that is shutting down
    // might; the main port would run a callback at once.
    Store store(files, {[&](Store::Closure) { ++posts; }, [&](Store::Closure c) { c(); }});
    store.save("A", false, [&](StoreError) { ++calls; });
    // The load between the saves prevents merging, so three separate jobs are waiting when the run
    // is dropped.
    store.load([&](std::string, StoreError) { ++calls; });
    store.save("B", false, [&](StoreError) { ++calls; });
    // Destroying the run neither posts another one nor calls back; the jobs simply stay undone.
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(files->writes.empty());
}

TEST(ProgressStore, JobsOutliveTheStoreOnceTheirRunIsPosted) {
    auto files = std::make_shared<MemoryFiles>();
    ManualPorts ports;
    StoreError result = static_cast<StoreError>(-1);
    {
        // The store is gone before the queue is drained, so the posted run must itself keep alive
        // the files and the job. The ports and result are declared outside the block because the
        // run still uses them.
        Store store(files, ports.ports());
        store.save("kept", false, [&](StoreError e) { result = e; });
    }
    ports.drain();
    EXPECT_EQ(result, StoreError::None);
    EXPECT_EQ(files->files["travel-party.json"], "kept");
}

}  // namespace
}  // namespace Tesselink::Adventure
