// The analysis in the real window: the page waits for Retry while the servers are down, and a
// click on the real button, once they are up, brings the results page.

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>

#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/child_program.h"

namespace tandrel {
namespace {

using test::GuiTest;

TEST_F(GuiTest, RetryInTheWindowBringsTheResultsOnceTheServerIsUp) {
    test::Signer signer;
    signer.WriteTrustedKeys(temp / "trusted.pub");
    test::StaticHttpServer server(temp / "www");
    test::RefusedPort down;
    test::ScopedEnv web("TANDREL_WEB_URL", down.Url());
    test::ScopedEnv mirror("TANDREL_MIRROR_URL", down.Url());
    test::ScopedEnv download("TANDREL_DOWNLOAD_URL", down.Url());
    std::optional<test::ScopedEnv> up;
    // The machine of the fixture has no devices: the database need not offer anything.
    signer.Publish(temp / "www" / "send/file/307353-1YG8/tandrel.db.bit",
                   test::PackedDriverDatabase({}));
    signer.Publish(temp / "www" / "send/file/676968-6509/vexor.update.bit",
                   test::PackedTable(StringTable(5)));

    // The fixture leaves the pages without work; this test gives them the real analysis.
    Program().steps.restoreResultsState = [] { return false; };
    Program().steps.fullAnalysis = [this] { Program().analysis.Run(); };
    Program().steps.resultsPage = [this] { Program().analysis.ShowResults(); };
    Program().state.trustedKeysFile = temp / "trusted.pub";

    bool sawRetry = false;
    QTimer::singleShot(500, [&] {
        auto* button = Find<QPushButton>("FormCommand0");
        sawRetry =
            button->text() == "Retry" && button->isEnabled() && Find("FormLabel12")->isVisible();
        test::SaveScreenshot(host->Window(), "main-window-waiting-for-retry.png");
        up.emplace("TANDREL_DOWNLOAD_URL", server.Url());
        QTest::mouseClick(button, Qt::LeftButton);
    });
    Start();

    EXPECT_TRUE(sawRetry);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(State().CurrentPage, kResultsPage);
    EXPECT_TRUE(Find("FormFrame1")->isVisible());
    EXPECT_EQ(Find<QPushButton>("FormCommand0")->text(), "Cancel");
    EXPECT_FALSE(Find("FormLabel12")->isVisibleTo(Find("FormFrame0")));
}

}  // namespace
}  // namespace tandrel
