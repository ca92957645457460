// The close rules of the main window and the analysing page's Cancel/Retry button.

#include <gtest/gtest.h>

#include <optional>

#include "app/analysis.h"
#include "app/main_program.h"
#include "engine/byte_buffer.h"
#include "engine/progress.h"
#include "forms/run_state.h"
#include "tests/app/scripted_host.h"
#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/support/child_program.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/scoped_message_pump.h"
#include "tests/support/temp_dir.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

// One row of the close table: whether the program is busy, why the window closes, and the scripted
// answers to any box. The expected outcomes follow: refused is what QueryUnload returns, asked is
// whether the confirm box appeared, and ended is whether the host saw exactly one end.
struct CloseCase {
    const char* name;
    bool busy;
    CloseReason reason;
    std::vector<MessageAnswer> answers;
    bool refused;
    bool asked;
    bool ended;
};

class CloseRulesTest : public testing::TestWithParam<CloseCase> {};

// Only the busy flag and the close reason are set before QueryUnload runs. In IdleNo, for example,
// the program is not busy and the reason is ControlMenu; the box is shown, the answer is No, the
// close is refused and host.ends stays 0.
TEST_P(CloseRulesTest, RefusedWhileBusyAskedOtherwiseSilentAtShutdown) {
    const CloseCase& c = GetParam();
    test::ScriptedDialogs dialogs;
    dialogs.answers = c.answers;
    test::RecordingHost host;
    test::TempDir temp;
    MainProgram program(test::UseMachine(temp / "machine"), dialogs, host);
    program.state.RunFlags[kBusyFlag] = c.busy;

    EXPECT_EQ(program.QueryUnload(c.reason), c.refused);
    ASSERT_EQ(dialogs.messages.size(), c.asked ? 1u : 0u);
    if (c.asked) {
        const MessageRequest& box = dialogs.messages[0];
        EXPECT_EQ(box.text, "Are you sure you want to Close Tandrel?");
        EXPECT_EQ(box.title, "Close Tandrel?");
        EXPECT_EQ(box.buttons, MessageButtons::YesNo);
        EXPECT_EQ(box.icon, MessageIcon::Information);
    }
    EXPECT_EQ(host.ends, c.ended ? 1 : 0);
}

using A = MessageAnswer;
using R = CloseReason;
// A busy program refuses closes from the control menu, from code or from its owner, and asks
// nothing. A Windows shutdown or a task-manager close ends the program without a box, whether it
// is busy or idle. The last lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Reasons, CloseRulesTest,
    testing::Values(CloseCase{"BusyCloseBox", true, R::ControlMenu, {}, true, false, false},
                    CloseCase{"BusyByCode", true, R::Code, {}, true, false, false},
                    CloseCase{"BusyOwnerCloses", true, R::Owner, {}, true, false, false},
                    CloseCase{"BusyShutdown", true, R::WindowsShutdown, {}, false, false, true},
                    CloseCase{"BusyTaskManager", true, R::TaskManager, {}, false, false, true},
                    CloseCase{"IdleYes", false, R::ControlMenu, {A::Yes}, false, true, true},
                    CloseCase{"IdleNo", false, R::ControlMenu, {A::No}, true, true, false},
                    CloseCase{"IdleByCodeYes", false, R::Code, {A::Yes}, false, true, true},
                    CloseCase{"IdleShutdown", false, R::WindowsShutdown, {}, false, false, true}),
    [](const testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

// Each test builds a fresh program on an empty temporary machine. The member order matters: temp
// must exist before program uses it, and state refers into program.
class AnalysingButtonTest : public testing::Test {
protected:
    test::ScriptedDialogs dialogs;
    test::RecordingHost host;
    test::TempDir temp;
    MainProgram program{test::UseMachine(temp / "machine"), dialogs, host};
    RunState& state = program.state;
};

// With the default caption, command 0 on the analysing page ends the program at once and asks
// nothing.
TEST_F(AnalysingButtonTest, CancelEndsTheProgramAtOnce) {
    program.CommandClick(0);
    EXPECT_EQ(host.ends, 1);
    EXPECT_TRUE(dialogs.messages.empty());
}

// Retry fetches the primary driver database address into TransferBuffer with its button
// disabled meanwhile (seen from the message loop the fetch yields to), then ends the wait.
class RetryTest : public AnalysingButtonTest {
protected:
    // The Retry caption and the waiting flag send command 0 down the retry path. The pump's
    // callback records the button's enabled state each time the fetch yields to the message loop.
    void SetUp() override {
        button.caption = "Retry";
        state.RunFlags[kWaitingForRetryFlag] = true;
        MarkFailed(state.TransferBuffer);
        pump.emplace([this] { enabledWhileFetching.push_back(button.enabled); });
    }
    // The pump is dropped before the buffer is marked failed again.
    void TearDown() override {
        pump.reset();
        MarkFailed(state.TransferBuffer);
    }
    // The pump must have run at least once, and the button must have been disabled every time.
    // Afterwards the wait is over, the button is enabled again with its caption kept, and the
    // program has not ended.
    void ExpectWaitEnded() {
        EXPECT_FALSE(enabledWhileFetching.empty());
        for (bool enabled : enabledWhileFetching) EXPECT_FALSE(enabled);
        EXPECT_FALSE(state.RunFlags[kWaitingForRetryFlag]);
        EXPECT_TRUE(button.enabled);
        EXPECT_EQ(button.caption, "Retry");
        EXPECT_EQ(host.ends, 0);
    }

    CommandButton& button = program.manager.FormCommand[0];
    std::vector<bool> enabledWhileFetching;
    std::optional<test::ScopedMessagePump> pump;
    // This temp hides the base fixture's temp, which holds the machine. This one holds the served
    // files and the trusted keys.
    test::TempDir temp;
};

// The stale ProgressCancel set below must not stop this fetch. The first click therefore receives
// the body byte for byte.
TEST_F(RetryTest, FetchesThePrimaryDatabaseWithTheButtonDisabled) {
    const std::string body = test::PackedDriverDatabase({});
    // The body must be larger than kDriverDatabaseMinBytes, so a failure here cannot come from the
    // size check.
    ASSERT_GT(body.size(), kDriverDatabaseMinBytes);
    const std::string database = "/send/file/307353-1YG8/tandrel.db.bit";
    test::Signer signer;
    signer.PublishDatabase(temp.Path(), database, body);
    signer.WriteTrustedKeys(temp / "trusted.pub");
    state.trustedKeysFile = temp / "trusted.pub";
    LoadRunTrustedKeys(state);
    test::StaticHttpServer server(temp.Path());
    test::ScopedEnv download("TANDREL_DOWNLOAD_URL", server.Url());
    // Left over from a progress dialog whose transfer had ended: not this fetch's cancel.
    state.ProgressCancel = true;

    program.CommandClick(0);
    EXPECT_EQ(state.TransferBuffer, ByteBuffer(body.begin(), body.end()));
    ExpectWaitEnded();

    // A database whose signature does not hold counts as not received.
    test::Signer().PublishDatabase(temp.Path(), database, body);
    // The first click ended the wait, so the caption and the flag are set again before the second
    // fetch, whose signer is not trusted.
    button.caption = "Retry";
    state.RunFlags[kWaitingForRetryFlag] = true;
    program.CommandClick(0);
    // A single zero byte is how a database that was not received looks.
    EXPECT_EQ(state.TransferBuffer, ByteBuffer{0});
    ExpectWaitEnded();
}

TEST_F(RetryTest, AnUnreachableServerLeavesOneZeroByte) {
    test::RefusedPort refused;
    test::ScopedEnv download("TANDREL_DOWNLOAD_URL", refused.Url());
    // Five bytes of 9 are put in first, so the result shows the buffer was replaced rather than
    // appended to.
    state.TransferBuffer.assign(5, 9);
    program.CommandClick(0);
    EXPECT_EQ(state.TransferBuffer, ByteBuffer{0});
    ExpectWaitEnded();
}

// Once steps.resultsCommand is set, commands 1 and 8 reach it in click order with their own index,
// and nothing ends.
TEST_F(AnalysingButtonTest, ResultsPageButtonsGoToTheirCommands) {
    std::vector<int> clicked;
    program.steps.resultsCommand = [&](int index) { clicked.push_back(index); };
    program.CommandClick(1);
    program.CommandClick(8);
    EXPECT_EQ(clicked, (std::vector<int>{1, 8}));
    EXPECT_EQ(host.ends, 0);
}

}  // namespace
}  // namespace tandrel
