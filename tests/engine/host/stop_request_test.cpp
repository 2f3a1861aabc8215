// The stop request's signals, each in a process of its own: the first is only
// noted, a repeat of it at once is the same request, and a second one later
// ends the process by its signal.
#include "engine/host/platform/stop_request.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "engine/host/platform/clock.h"

using namespace zarn::host::platform;

namespace {

// Exits with code 1 when what the request reads is not what is expected.
void expect_request(StopRequest want) {
    if (stop_request() != want) ::_exit(1);
}

}  // namespace

TEST(StopRequestDeathTest, TheFirstSignalIsNotedAndALaterOneEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int first;
        int second;
        StopRequest request;
    };
    for (const Case& c :
         {Case{SIGINT, SIGTERM, StopRequest::interrupt}, Case{SIGTERM, SIGINT, StopRequest::terminate}}) {
        SCOPED_TRACE(c.first);
        EXPECT_EXIT(
            {
                install_stop_request_handler();
                expect_request(StopRequest::none);
                ::raise(c.first);
                expect_request(c.request);
                // At once again, as a tool that signals a process and then its group does.
                ::raise(c.first);
                ::raise(c.second);
                expect_request(c.request);
                // A sleep lasts at least as long as asked, however loaded the machine.
                sleep_ms(static_cast<uint32_t>(STOP_REPEAT_NS / 1'000'000) + 1);
                ::raise(c.second);
                ::_exit(2);
            },
            ::testing::KilledBySignal(c.second), "");
    }
}
