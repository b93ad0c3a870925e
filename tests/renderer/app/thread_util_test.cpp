// Thread names and priorities of renderer threads, read back from outside
// the program (/proc), and the string utilities.

#include <gtest/gtest.h>

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/string_util.h"
#include "app/thread_util.h"

namespace {

// What the kernel says about the calling thread: its name, its nice value
// (field 19 of stat) and its scheduling policy (field 41; 5 is SCHED_IDLE).
struct KernelView {
    std::string name;
    int nice = 0;
    int policy = 0;
};

KernelView kernelView() {
    KernelView view;
    std::getline(std::ifstream("/proc/thread-self/comm"), view.name);
    std::string stat;
    std::getline(std::ifstream("/proc/thread-self/stat"), stat);
    // The name in parentheses may hold spaces: count fields after it.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> rest;
    for (std::string field; fields >> field;)
        rest.push_back(field);
    view.nice = std::stoi(rest.at(19 - 3));
    view.policy = std::stoi(rest.at(41 - 3));
    return view;
}

template <typename F> void onNewThread(F f) { std::thread(f).join(); }

TEST(thread_util, names_are_kept_as_the_host_allows) {
    onNewThread([] {
        Plix::setCurrentThreadName("Plix Present");
        EXPECT_EQ("Plix Present", kernelView().name);
    });
    onNewThread([] {
        Plix::setCurrentThreadName("Plix Workload Thread");
        EXPECT_EQ("Plix Workload T", kernelView().name);
    });
    onNewThread([] {
        // 14 ASCII bytes and a two-byte letter: the letter does not fit whole.
        Plix::setCurrentThreadName("Plix Texture 1\xC3\xA9");
        EXPECT_EQ("Plix Texture 1", kernelView().name);
    });
    onNewThread([] {
        Plix::setCurrentThreadName("Plix Idle");
        EXPECT_THROW(Plix::setCurrentThreadName("bad \xC3\x28"), Plix::Utf8ConversionException);
        EXPECT_EQ("Plix Idle", kernelView().name);
    });
}

TEST(thread_util, priority_levels_map_to_nice_values) {
    const int startNice = kernelView().nice;
    const struct {
        unsigned level;
        int nice;   // expected when allowed
        int policy; // 0 SCHED_OTHER, 5 SCHED_IDLE
    } cases[] = {{0, 19, 0}, {1, 10, 0}, {2, 5, 0}, {3, 0, 0}, {4, -5, 0}, {5, -10, 0}, {9, 0, 0}, {6, 0, 0}};
    for (const auto& c : cases) {
        onNewThread([&] {
            EXPECT_TRUE(Plix::setCurrentThreadPriority(c.level)) << c.level;
            const KernelView view = kernelView();
            EXPECT_EQ(c.policy, view.policy) << c.level;
            // A raise the process may not take is left undone, silently.
            if (view.nice != c.nice) {
                EXPECT_LT(c.nice, startNice) << "level " << c.level << " gave nice " << view.nice;
                EXPECT_EQ(startNice, view.nice) << c.level;
            }
        });
    }
    onNewThread([&] {
        // A thread that came in the idle class (the scheduler's, which gives
        // it a turn only when nothing else wants the processor) leaves it: a
        // raise, so it may be refused.
        sched_param param{};
        ASSERT_EQ(0, pthread_setschedparam(pthread_self(), SCHED_IDLE, &param));
        EXPECT_TRUE(Plix::setCurrentThreadPriority(0));
        const KernelView view = kernelView();
        if (view.policy != 0) {
            EXPECT_EQ(5, view.policy);
        } else {
            EXPECT_EQ(19, view.nice);
        }
    });
    onNewThread([&] {
        // Lowering never needs privileges, and only this thread changes.
        EXPECT_TRUE(Plix::setCurrentThreadPriority(1));
        EXPECT_EQ(std::max(startNice, 10), kernelView().nice);
    });
    EXPECT_EQ(startNice, kernelView().nice);
}

TEST(thread_util, utf8_to_wide) {
    EXPECT_EQ(u"", Plix::utf8ToWide(""));
    EXPECT_EQ(u"Plix", Plix::utf8ToWide("Plix"));
    // 2-, 3- and 4-byte forms; the last becomes a surrogate pair.
    EXPECT_EQ(u"\u00E9\u20AC\U0001F600", Plix::utf8ToWide("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_EQ(std::u16string(1, u'\0') + u"a", Plix::utf8ToWide(std::string("\0a", 2)));

    const char* invalid[] = {
        "\xC3\x28",         // continuation missing
        "\xC3",             // cut off
        "\xE2\x82",         // cut off
        "\xC0\xAF",         // overlong '/'
        "\xE0\x80\xAF",     // overlong '/'
        "\xED\xA0\x80",     // a surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xFF",             // never a lead byte
        "\x80",             // a lone continuation
    };
    for (const char* text : invalid) {
        try {
            Plix::utf8ToWide(text);
            ADD_FAILURE() << "accepted " << testing::PrintToString(std::string(text));
        } catch (const Plix::Utf8ConversionException& e) {
            EXPECT_STREQ("Invalid UTF-8 sequence found in input string.", e.what());
            EXPECT_EQ(static_cast<std::uint32_t>(EILSEQ), e.errorCode());
            EXPECT_EQ(Plix::Utf8ConversionException::fromUtf8ToUtf16, e.kind());
        }
    }
}

TEST(thread_util, string_printf) {
    EXPECT_EQ("no conversions here", Plix::stringPrintf("no conversions here"));
    const char* emptyFormat = "";
    EXPECT_EQ("", Plix::stringPrintf(emptyFormat));
    EXPECT_EQ("", Plix::stringPrintf("%s", ""));
    EXPECT_EQ("tile 7 at 0x00001F80: 3.50 -> ok",
              Plix::stringPrintf("tile %u at 0x%08X: %.2f -> %s", 7u, 0x1F80u, 3.5, "ok"));
    const std::string long_text(5000, 'x');
    EXPECT_EQ(long_text + "!", Plix::stringPrintf("%s!", long_text.c_str()));
}

} // namespace
