/*
 * Exercises a byte budget that hands out leases, and the helpers that tie a string buffer to such
 * a lease. The table test gives each row a fresh admission and reads the shared used, peak and
 * refused counters once the row's leases and buffers have gone out of scope. The remaining tests
 * cover ownership: reserving needs a shared_ptr owner, a lease keeps its admission alive, and a
 * buffer admitted twice lives until both holders let go. The last test drives one admission from
 * eight threads.
 */
#include "skin/resource_admission.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

namespace Tesselink::Skin {
namespace {

TEST(ResourceAdmission, RefusesAZeroBudget) {
    try {
        (void)std::make_shared<ResourceAdmission>(0);
        FAIL() << "a zero budget was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "nonzero skin construction admission required");
    }
}

TEST(ResourceAdmission, ReserveNeedsSharedOwnership) {
    // Built on the stack, so no shared_ptr owns it and the lease has nothing to share. The throw
    // has to leave the counter at 0, or the byte would be charged with no lease to give it back.
    ResourceAdmission unowned(10);
    EXPECT_THROW((void)unowned.reserve(1), std::bad_weak_ptr);
    EXPECT_EQ(unowned.used(), 0u);
}

// Each row runs against a fresh 10-byte budget and checks the counters after it.
TEST(ResourceAdmission, KeepsItsCountersAcrossLeasesAndBuffers) {
    struct Counters {
        std::uint64_t used;
        std::uint64_t peak;
        std::uint64_t refused;
    };
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<ResourceAdmission>&)> run;
        // Compared after run returns and its locals are destroyed. That is why used is 0 in each
        // row, while peak and refused still tell what happened inside.
        Counters want;
    };
    const Case cases[] = {
        {"whole budget, one more refused, then released",
         [](const auto& admission) {
             auto lease = admission->reserve(10);
             ASSERT_TRUE(lease);
             EXPECT_EQ(lease->bytes, 10u);
             EXPECT_FALSE(admission->reserve(1));
             EXPECT_EQ(admission->used(), 10u);
         },
         {0, 10, 1}},
        {"zero bytes at the limit",
         [](const auto& admission) {
             auto lease = admission->reserve(10);
             // 10 + 0 still fits in 10, so a zero request gets a real lease at the limit and does
             // not count as refused.
             auto empty = admission->reserve(0);
             EXPECT_TRUE(empty);
         },
         {0, 10, 0}},
        {"request larger than the whole budget",
         [](const auto& admission) { EXPECT_FALSE(admission->reserve(1ull << 40)); },
         {0, 0, 1}},
        {"same buffer, same count: unchanged and not paid twice",
         [](const auto& admission) {
             std::shared_ptr<const std::string> buffer =
                 make_admitted_filled_string(admission, 4, 'x');
             const std::string* object = buffer.get();
             // The buffer already carries a lease of 4 from this admission, which covers the 4
             // asked for. The same object comes back and used stays at 4 instead of going to 8.
             auto again = admit_shared_buffer(std::move(buffer), admission, 4);
             EXPECT_EQ(again.get(), object);
             EXPECT_EQ(admission->used(), 4u);
             // A smaller count is covered too: 3 is within the 4 already paid, and the lease is
             // not shrunk to match.
             auto third = admit_shared_buffer(std::move(again), admission, 3);
             EXPECT_EQ(admission->used(), 4u);
         },
         {0, 4, 0}},
        {"same buffer, larger count: both leases until the new buffer goes",
         [](const auto& admission) {
             std::shared_ptr<const std::string> buffer =
                 make_admitted_filled_string(admission, 4, 'x');
             const std::string* object = buffer.get();
             // 5 is more than the 4 already paid, so a whole new lease is taken beside the old
             // one: 4 + 5 = 9, which is also the peak. The count is a charge and not a length, so
             // the text remains four characters.
             auto bigger = admit_shared_buffer(std::move(buffer), admission, 5);
             ASSERT_TRUE(bigger);
             EXPECT_EQ(bigger.get(), object);
             EXPECT_EQ(*bigger, "xxxx");
             EXPECT_EQ(admission->used(), 9u);
         },
         {0, 9, 0}},
        {"re-admission refused leaves the buffer with its caller",
         [](const auto& admission) {
             std::shared_ptr<const std::string> buffer =
                 make_admitted_filled_string(admission, 6, 'x');
             // 6 + 7 = 13 passes the limit of 10. std::move only offers the pointer, and a refusal
             // must not take it, so reading buffer afterwards is deliberate.
             auto refused = admit_shared_buffer(std::move(buffer), admission, 7);
             EXPECT_FALSE(refused);
             ASSERT_TRUE(buffer);
             EXPECT_EQ(*buffer, "xxxxxx");
         },
         {0, 6, 1}},
        {"filled string refused",
         [](const auto& admission) {
             EXPECT_FALSE(make_admitted_filled_string(admission, 11, 'x'));
         },
         {0, 0, 1}},
        {"empty string holds its lease",
         [](const auto& admission) {
             // The 7 bytes are charged up front although the string has no characters yet.
             auto text = make_admitted_string(admission, 7);
             ASSERT_TRUE(text);
             EXPECT_TRUE(text->empty());
             EXPECT_EQ(admission->used(), 7u);
         },
         {0, 7, 0}},
        {"lease grows and shrinks in place",
         [](const auto& admission) {
             auto lease = admission->reserve(3);
             EXPECT_TRUE(lease->resize(8));
             EXPECT_EQ(admission->used(), 8u);
             // Going from 8 to 11 would pass the limit. A refused resize counts as a refusal and
             // leaves the lease at its earlier 8 bytes.
             EXPECT_FALSE(lease->resize(11));
             EXPECT_EQ(lease->bytes, 8u);
             EXPECT_TRUE(lease->resize(2));
             EXPECT_EQ(admission->used(), 2u);
         },
         {0, 8, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto admission = std::make_shared<ResourceAdmission>(10);
        // A failed ASSERT inside a row returns from that lambda only, so the counters below are
        // still compared.
        c.run(admission);
        EXPECT_EQ(admission->used(), c.want.used);
        EXPECT_EQ(admission->peak(), c.want.peak);
        EXPECT_EQ(admission->refused(), c.want.refused);
    }
}

TEST(ResourceAdmission, WithoutAnAdmissionBuffersAreUnbudgeted) {
    const std::shared_ptr<ResourceAdmission> none;
    // With no admission there is no limit to compare 2^40 bytes with, so the same request that a
    // 10-byte budget refuses succeeds here.
    auto text = make_admitted_string(none, 1ull << 40);
    ASSERT_TRUE(text);
    auto filled = make_admitted_filled_string(none, 3, 'a');
    ASSERT_TRUE(filled);
    EXPECT_EQ(*filled, "aaa");
    // The filled string still has the admitted deleter, with an empty reservation inside it.
    EXPECT_EQ(std::get_deleter<AdmittedBufferDeleter<std::string>>(filled)->reservation, nullptr);
    std::shared_ptr<const std::string> plain = std::make_shared<const std::string>("abc");
    const std::string* object = plain.get();
    auto same = admit_shared_buffer(std::move(plain), none, 3);
    EXPECT_EQ(same.get(), object);
    // get_deleter gives null when the deleter has another type. The plain pointer therefore came
    // back as it was, without being wrapped.
    EXPECT_EQ(std::get_deleter<AdmittedBufferDeleter<const std::string>>(same), nullptr);
}

TEST(ResourceAdmission, ReadmittedBufferLivesUntilBothOwnersAreGone) {
    for (const bool release_new_first : {true, false}) {
        SCOPED_TRACE(release_new_first ? "new owner first" : "earlier owner first");
        auto first = std::make_shared<ResourceAdmission>(100);
        auto second = std::make_shared<ResourceAdmission>(100);
        std::shared_ptr<const std::string> earlier = make_admitted_filled_string(first, 10, 'q');
        // Watches the original ownership of the string, which the re-admitted pointer has to keep
        // alive as well.
        const std::weak_ptr<const std::string> watch = earlier;
        // A lease of another admission does not count: the buffer is paid for again.
        std::shared_ptr<const std::string> copy = earlier;
        auto again = admit_shared_buffer(std::move(copy), second, 10);
        ASSERT_TRUE(again);
        EXPECT_EQ(first->used(), 10u);
        EXPECT_EQ(second->used(), 10u);
        if (release_new_first) {
            again.reset();
            EXPECT_EQ(second->used(), 0u);
            EXPECT_FALSE(watch.expired());
            EXPECT_EQ(*earlier, std::string(10, 'q'));
            earlier.reset();
        } else {
            earlier.reset();
            // Still alive through the re-admitted pointer, and still paid for by both.
            EXPECT_FALSE(watch.expired());
            EXPECT_EQ(first->used(), 10u);
            EXPECT_EQ(*again, std::string(10, 'q'));
            again.reset();
        }
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(first->used(), 0u);
        EXPECT_EQ(second->used(), 0u);
    }
}

TEST(ResourceAdmission, LeasesKeepTheAdmissionAlive) {
    auto admission = std::make_shared<ResourceAdmission>(16);
    const std::weak_ptr<ResourceAdmission> watch = admission;
    // Takes the whole budget, so the lease inside the buffer is the sole owner of the admission
    // after the reset below.
    auto buffer = make_admitted_string(admission, 16);
    admission.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(watch.lock()->used(), 16u);
    buffer.reset();
    // Also shows that the admission and its lease do not own each other in a circle, which would
    // keep both alive here.
    EXPECT_TRUE(watch.expired());
}

TEST(ResourceAdmission, ConcurrentReservationsNeverPassTheLimit) {
    constexpr std::uint32_t kLimit = 1000;
    auto admission = std::make_shared<ResourceAdmission>(kLimit);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) {
        threads.emplace_back([admission, t] {
            // Each thread has its own generator, since sharing one between threads would be a data
            // race.
            std::mt19937 random(t);
            std::uniform_int_distribution<std::uint64_t> size(0, 300);
            std::vector<std::shared_ptr<ResourceReservation>> held;
            for (int i = 0; i < 20000; ++i) {
                // An empty list forces a reservation, which also keeps the modulo by held.size()
                // below from dividing by zero.
                if (random() % 2 == 0 || held.empty()) {
                    if (auto lease = admission->reserve(size(random)))
                        held.push_back(std::move(lease));
                } else {
                    held.erase(held.begin() + static_cast<std::ptrdiff_t>(random() % held.size()));
                }
                // Buffers built from leases follow the same rule.
                if (i % 7 == 0) (void)make_admitted_filled_string(admission, size(random), 'z');
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The peak remembers the highest total, so one check after the joins covers all the moments in
    // between.
    EXPECT_LE(admission->peak(), kLimit);
    EXPECT_GT(admission->peak(), 0u);
    EXPECT_GT(admission->refused(), 0u);
    // Each thread's held list is destroyed before its join returns, so any bytes left here would
    // be a lost release.
    EXPECT_EQ(admission->used(), 0u);
}

}  // namespace
}  // namespace Tesselink::Skin
