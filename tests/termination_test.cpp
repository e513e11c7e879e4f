// The termination-signal service both programs use.
#include "platform/termination.h"

#include <gtest/gtest.h>

#include <csignal>

#ifndef _WIN32
#include <poll.h>

// A request is remembered, and wakes a poll on the service's descriptor with its number.
TEST(TerminationSignals, ARequestIsRememberedAndWakesAWait) {
    {
        platform::TerminationSignals signals;
        EXPECT_EQ(platform::TerminationSignals::Received(), 0);
        ASSERT_GE(platform::TerminationSignals::Descriptor(), 0);
        std::raise(SIGTERM);
        std::raise(SIGINT);
        EXPECT_EQ(platform::TerminationSignals::Received(), SIGTERM); // the first one
        pollfd wait{platform::TerminationSignals::Descriptor(), POLLIN, 0};
        EXPECT_EQ(::poll(&wait, 1, 0), 1);
        int numbers[4] = {};
        EXPECT_EQ(platform::TerminationSignals::Drain(numbers, 4), 2);
        EXPECT_EQ(numbers[0], SIGTERM);
        EXPECT_EQ(numbers[1], SIGINT);
        EXPECT_EQ(::poll(&wait, 1, 0), 0);
    }
    EXPECT_EQ(platform::TerminationSignals::Received(), 0);
    EXPECT_EQ(platform::TerminationSignals::Descriptor(), -1);
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL); // put back as it was
}

// An object made within another (the program's own in main(), a run's inside it) joins it: a
// request from before it stays received, and the handlers stay until the outermost goes.
TEST(TerminationSignals, AnInnerObjectKeepsTheOutersRequestAndHandlers) {
    {
        platform::TerminationSignals outer;
        std::raise(SIGTERM);
        {
            platform::TerminationSignals inner;
            EXPECT_EQ(platform::TerminationSignals::Received(), SIGTERM);
        }
        struct sigaction now {};
        ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
        EXPECT_NE(now.sa_handler, SIG_DFL); // still caught
        EXPECT_GE(platform::TerminationSignals::Descriptor(), 0);
        std::raise(SIGINT); // caught, not the default action
        EXPECT_EQ(platform::TerminationSignals::Received(), SIGTERM);
    }
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A signal ignored by whoever started the program (nohup) is never caught, not even for a
// moment: the handler that would be installed is not.
TEST(TerminationSignals, AnIgnoredSignalStaysIgnored) {
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
    {
        platform::TerminationSignals signals;
        struct sigaction now {};
        ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        std::raise(SIGHUP);
        EXPECT_EQ(platform::TerminationSignals::Received(), 0);
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGHUP, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}
#else
TEST(TerminationSignals, NothingIsReceivedUntilAsked) {
    platform::TerminationSignals signals;
    EXPECT_EQ(platform::TerminationSignals::Received(), 0);
    EXPECT_EQ(platform::TerminationSignals::Descriptor(), -1);
}
#endif
