// The analysis in the real window: the page waits for Retry while the servers are down, and a
// click on the real button, once they are up, brings the results page.

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>

#include "engine/settings.h"
#include "forms/action_lists.h"
#include "forms/saved_results.h"
#include "platform/paths.h"
#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/app/test_machine.h"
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
    test::ScopedServerUrls urls(down.Url());
    std::optional<test::ScopedEnv> up;
    // The machine of the fixture has no devices: the database need not offer anything.
    signer.PublishDatabase(temp / "www", "/send/file/307353-1YG8/tandrel.db.bit",
                           test::PackedDriverDatabase({}));
    signer.Publish(temp / "www", "/send/file/676968-6509/vexor.update.bit",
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

// A driver database signed long ago is used, and the results page says how old it is in a line
// of its own under the page, the headline left as the counts make it.
TEST_F(GuiTest, AnOldDriverDatabaseIsNamedUnderTheResultsPage) {
    test::Signer signer;
    signer.WriteTrustedKeys(temp / "trusted.pub");
    test::StaticHttpServer server(temp / "www");
    test::ScopedServerUrls urls(server.Url());
    test::Release release;
    release.date = "2001-02-03";
    signer.PublishDatabase(temp / "www", "/send/file/307353-1YG8/tandrel.db.bit",
                           test::PackedDriverDatabase({}), release);
    signer.Publish(temp / "www", "/send/file/676968-6509/vexor.update.bit",
                   test::PackedTable(StringTable(5)));
    Program().steps.restoreResultsState = [] { return false; };
    Program().steps.fullAnalysis = [this] { Program().analysis.Run(); };
    Program().steps.resultsPage = [this] { Program().analysis.ShowResults(); };
    Program().state.trustedKeysFile = temp / "trusted.pub";
    Start();

    ASSERT_EQ(State().CurrentPage, kResultsPage);
    auto* warning = Find<QLabel>("FormLabel21");
    EXPECT_TRUE(warning->isVisible());
    EXPECT_TRUE(warning->text().contains("days old (dated 2001-02-03)"))
        << warning->text().toStdString();
    EXPECT_FALSE(Find<QLabel>("FormLabel0")->text().contains("days old"));
    test::SaveScreenshot(host->Window(), "main-window-old-database.png");
}

// "Apply Updates" in the real window: the downloaded package is checked and started, and the
// installation wait dialog lets the user go on only once its 6 s have passed.
TEST_F(GuiTest, ApplyUpdatesWaitsInTheInstallationDialogUntilDone) {
    Program().steps.resultsCommand = [this](int index) { Program().apply.Command(index); };
    Start();
    RunState& state = State();
    test::CreateDataFolders(state, true);
    const std::string installer =
        "#!/bin/sh\necho installed > '" + (temp / "installed").string() + "'\n";
    const std::string package = state.KnownFolders[kDataFolder] + "Tandrel\\Data\\ABCDEFGH.exe";
    test::WriteWholeFile(*platform::HostPath(test::MachineInUse(), package), installer);
    ListItem& row = Model().FormListView[0].Add("Nordvik NV-6600 GT", 1);
    row.SubItem(kResultsPackageColumn).text = package;
    row.SubItem(kResultsHashColumn).text = test::Sha256Of(installer);
    // The pin of the signed driver database the analysis took.
    state.driverDatabaseVerified = true;
    state.verifiedOffers = {
        {"https://maker.example/nv.exe", {test::Sha256Of(installer), {"Nordvik NV-6600 GT"}}}};
    state.verifiedOffersReady = true;
    BuildActionLists(state, Model(), kRebuildAll);
    host->Sync();

    bool doneWasDisabled = false;
    bool clicked = false;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* wait = host->InstallDialog();
        if (!wait->isVisible() || clicked) return;
        auto* done = wait->findChild<QPushButton*>("Command0");
        if (!done->isEnabled()) {
            doneWasDisabled = true;
            return;
        }
        test::SaveScreenshot(wait, "install-wait-dialog.png");
        clicked = true;
        QTest::mouseClick(done, Qt::LeftButton);
    });
    poll.start();
    QTest::mouseClick(Find<QPushButton>("FormCommand1"), Qt::LeftButton);

    EXPECT_TRUE(doneWasDisabled);
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(host->InstallDialog()->isVisible());
    EXPECT_EQ(Model().FormListView[0].items[0].SubItem(kResultsStatusColumn).text,
              "Restart PC To Take Effect");
    EXPECT_EQ(GetSetting(test::MachineInUse(), "OrvaneEngine", "Tandrel2", "Schedule", ""), "1");
    EXPECT_FALSE(State().RunFlags[kBusyFlag]);
    EXPECT_TRUE(Find("FormFrame1")->isEnabled());
    EXPECT_EQ(ends, 0);
}

}  // namespace
}  // namespace tandrel
