// The real main window offscreen: places, tips, options, close rules, hotspots, the results
// list and the analysing animation, each ending with a screenshot kept as a test artefact.

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <csignal>

#include "forms/pictures.h"
#include "forms/servers.h"
#include "gui/control_widgets.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/child_program.h"

namespace tandrel {
namespace {

using test::GuiTest;

TEST_F(GuiTest, StartsOnTheResultsPageWithEveryControlAtItsPlace) {
    Start();
    QWidget* window = host->Window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Tandrel 2.0 - The Ultimate Driver Utility");
    EXPECT_EQ(window->size(), QSize(790, 580));
    EXPECT_FALSE(Find("FormFrame0")->isVisible());
    EXPECT_TRUE(Find("FormFrame1")->isVisible());

    // A few places straight from the window's design, in pixels at 15 twips a pixel.
    struct Spot {
        const char* name;
        QRect rect;
    };
    const Spot spots[] = {
        {"FormFrame1", {16, 104, 777, 424}},    {"FormListView0", {8, 24, 766, 340}},
        {"FormCommand1", {647, 380, 113, 36}},  {"FormCommand8", {536, 380, 97, 37}},
        {"FormCommand2", {16, 384, 131, 30}},   {"FormHotspot0", {632, 0, 161, 97}},
        {"FormImageButton1", {34, 42, 20, 20}}, {"FormImageCheck2", {186, 404, 16, 16}},
        {"FormLabel0", {14, 77, 608, 22}},      {"FormImage2", {166, 8, 16, 16}},
    };
    for (const Spot& spot : spots) {
        QWidget* widget = Find(spot.name);
        ASSERT_NE(widget, nullptr) << spot.name;
        EXPECT_EQ(widget->geometry(), spot.rect) << spot.name;
    }
    // Every label follows its model's place.
    for (int i = 0; i < 37; ++i) {
        auto* label = Find<QLabel>(("FormLabel" + std::to_string(i)).c_str());
        ASSERT_NE(label, nullptr) << i;
        EXPECT_EQ(label->geometry(), gui::PixelRect(Model().FormLabel[i].place)) << i;
        EXPECT_EQ(label->isVisibleTo(label->parentWidget()), Model().FormLabel[i].visible) << i;
    }
    EXPECT_EQ(Find<QLabel>("FormLabel35")->text(), "Version: 2.0.7");
    EXPECT_EQ(Find<QLabel>("FormLabel4")->text(),
              "Tandrel features VEXOR technology, Driver integrity scanner & repair...");
    EXPECT_EQ(Find<QPushButton>("FormCommand1")->cursor().shape(), Qt::BitmapCursor);
    test::SaveScreenshot(window, "main-window.png");
}

TEST_F(GuiTest, TipButtonsClickThroughTheTipsBothWays) {
    Start();
    auto* tip = Find<QLabel>("FormLabel3");
    auto* shadow = Find<QLabel>("FormLabel2");
    QTest::mouseClick(Find("FormImageButton1"), Qt::LeftButton);
    EXPECT_EQ(tip->text(), gui::FromAnsi(LabelDisplayText(TipText(1))));
    QTest::mouseClick(Find("FormImageButton0"), Qt::LeftButton);
    QTest::mouseClick(Find("FormImageButton0"), Qt::LeftButton);
    EXPECT_EQ(tip->text(), gui::FromAnsi(LabelDisplayText(TipText(6))));
    EXPECT_EQ(shadow->text(), tip->text());
    EXPECT_EQ(Find("FormImageButton0")->toolTip(), "Previous Tip");
    test::SaveScreenshot(host->Window(), "main-window-tip-6.png");
}

TEST_F(GuiTest, OptionClicksTickUntickAndRuleApplyUpdates) {
    Start();
    auto* apply = Find<QPushButton>("FormCommand1");
    ASSERT_TRUE(apply->isEnabled());
    for (const char* option : {"FormImageCheck0", "FormImageCheck1", "FormImageCheck2"})
        QTest::mouseClick(Find(option), Qt::LeftButton);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(Find<gui::PictureBox>("FormImageCheck1")->Picture(), pictures::MainImage(11));
    QTest::mouseClick(Find("FormImageCheck1"), Qt::LeftButton);
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(Find<gui::PictureBox>("FormImageCheck1")->Picture(), pictures::MainImage(12));
    EXPECT_EQ(Model().FormImageCheck[1].tag, "1");
    test::SaveScreenshot(host->Window(), "main-window-options.png");
}

TEST_F(GuiTest, CloseIsRefusedSilentlyWhileBusyAndAskedOtherwise) {
    Start();
    QWidget* window = host->Window();
    std::vector<QString> asked;
    QMessageBox::StandardButton answer = QMessageBox::No;
    host->Dialogs().SetMessageBoxHook([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        asked.push_back(box->windowTitle() + "|" + box->text());
        EXPECT_FALSE(box->iconPixmap().isNull());
        QTimer::singleShot(0, box, [box, &answer] { box->button(answer)->click(); });
    });

    State().RunFlags[kBusyFlag] = true;
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(asked.empty());

    State().RunFlags[kBusyFlag] = false;
    window->close();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Close Tandrel?|Are you sure you want to Close Tandrel?");
    EXPECT_EQ(ends, 0);

    answer = QMessageBox::Yes;
    window->close();
    EXPECT_EQ(ends, 1);
}

TEST_F(GuiTest, TheSessionsQuitEndsWithoutAQuestionAndTheNextCloseBoxAsksAgain) {
    Start();
    std::vector<QString> asked;
    host->Dialogs().SetMessageBoxHook([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        asked.push_back(box->text());
        QTimer::singleShot(0, box, [box] { box->button(QMessageBox::No)->click(); });
    });
    State().RunFlags[kBusyFlag] = true;
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(asked.empty());

    // A log-off that was cancelled leaves nothing behind: the close box asks as always.
    State().RunFlags[kBusyFlag] = false;
    host->Window()->close();
    EXPECT_EQ(asked, std::vector<QString>{"Are you sure you want to Close Tandrel?"});
    EXPECT_TRUE(host->Window()->isVisible());
    EXPECT_EQ(ends, 1);
}

// SIGTERM and SIGHUP end the program wherever it waits: here inside the close question, where
// closing the window again would do nothing.
TEST_F(GuiTest, TerminationSignalsEndTheProgramInsideTheCloseQuestion) {
    Start();
    for (int signal : {SIGTERM, SIGHUP}) {
        ends = 0;
        modalOpenAtEnd = false;
        int asked = 0;
        host->Dialogs().SetMessageBoxHook([&](QWidget*) {
            ++asked;
            QTimer::singleShot(0, [signal] { std::raise(signal); });
        });
        host->Window()->close();
        EXPECT_EQ(asked, 1) << signal;
        EXPECT_EQ(ends, 1) << signal;
        EXPECT_TRUE(modalOpenAtEnd) << signal;
    }
}

class UnsupportedSystemTest : public GuiTest {
protected:
    UnsupportedSystemTest() { setup.currentVersion = "4.0"; }
};

TEST_F(UnsupportedSystemTest, TellsOpensThePageAndEndsBeforeTheWindowShows) {
    test::ScopedEnv opener("TANDREL_OPEN_COMMAND", test::ChildProgram().string());
    test::ScopedEnv record("TANDREL_CHILD_RECORD", (temp / "opened").string());
    std::vector<QString> asked;
    host->Dialogs().SetMessageBoxHook([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        asked.push_back(box->windowTitle() + "|" + box->text());
        EXPECT_FALSE(box->iconPixmap().isNull());
        EXPECT_EQ(box->buttons().size(), 1);
        QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
    });
    Start();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              "Operating System Not Supported|Please Note: The current operating system is not "
              "supported by this version.");
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(host->Window()->isVisible());
    EXPECT_TRUE(test::AwaitRecord(temp / "opened").has_value());
}

TEST_F(UnsupportedSystemTest, ATerminationSignalEndsTheProgramWhileTheMessageWaits) {
    test::ScopedEnv opener("TANDREL_OPEN_COMMAND", test::ChildProgram().string());
    test::ScopedEnv record("TANDREL_CHILD_RECORD", (temp / "opened").string());
    host->Dialogs().SetMessageBoxHook(
        [](QWidget*) { QTimer::singleShot(0, [] { std::raise(SIGTERM); }); });
    Start();
    EXPECT_GE(ends, 1);
    EXPECT_TRUE(modalOpenAtEnd);
    EXPECT_FALSE(host->Window()->isVisible());
}

TEST_F(GuiTest, HotspotOpensTheVexorPage) {
    test::ScopedEnv opener("TANDREL_OPEN_COMMAND", test::ChildProgram().string());
    test::ScopedEnv record("TANDREL_CHILD_RECORD", (temp / "opened").string());
    test::ScopedEnv web("TANDREL_WEB_URL", std::nullopt);
    Start();
    EXPECT_EQ(Find("FormHotspot1")->toolTip(),
              "VEXOR Technology - Click Here for More Information");
    QTest::mouseClick(Find("FormHotspot1"), Qt::LeftButton);
    const auto opened = test::AwaitRecord(temp / "opened");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened,
              std::vector<std::string>{ServerUrl(Server::Web, "/links/en/vexortechnology.html")});
}

// Rows as the results list fills them: updates first, then up-to-date and plain rows.
void FillResults(ListView& list) {
    struct Row {
        const char* name;
        const char* status;
        Color statusColor;
        Color rowColor;
        const char* code;
        int icon;
    };
    const Row rows[] = {
        {"NVIDIA GeForce 6600", "Driver Update Available", Rgb(0, 192, 0), Rgb(64, 64, 64), "00",
         2},
        {"Realtek RTL8139 Family PCI Fast Ethernet NIC", "Driver Update Available", Rgb(0, 192, 0),
         Rgb(64, 64, 64), "05", 10},
        {"SoundMAX Integrated Digital Audio", "Downloading Update...", Rgb(250, 190, 10),
         Rgb(64, 64, 64), "06", 12},
        {"Intel(R) 82801DB USB Universal Host Controller", "Currently Up-To-Date",
         Rgb(130, 150, 180), Rgb(128, 128, 128), "79", 11},
        {"Standard 101/102-Key or Microsoft Natural PS/2 Keyboard", "Currently Up-To-Date",
         Rgb(130, 150, 180), Rgb(128, 128, 128), "79", 7},
        {"PS/2 Compatible Mouse", "Currently Up-To-Date", Rgb(130, 150, 180), Rgb(128, 128, 128),
         "79", 6},
        {"Intel(R) Pentium(R) 4 CPU", "", Rgb(0, 192, 0), kWindowTextColor, "99", 13},
    };
    list.Clear();
    for (int copy = 0; copy < 6; ++copy) {
        for (const Row& row : rows) {
            ListItem& item = list.Add(row.name, row.icon);
            item.foreColor = row.rowColor;
            item.SubItem(1) = {row.status, row.statusColor,
                               row.status[0] == 'D' && row.code[1] == '6'};
            item.SubItem(2).text = "Microsoft";
            item.SubItem(3).text = "5.1.2600.2180";
            item.SubItem(4).text = "7/1/2004";
            item.SubItem(5).text = row.code;
            item.SubItem(9).text = "C:\\WINDOWS\\inf\\oem3.inf";
        }
    }
}

TEST_F(GuiTest, ResultsListShowsRowsColoursBoldStatusesAndScrollsIntoView) {
    Start();
    ListView& list = Model().FormListView[0];
    FillResults(list);
    Model().SetHeadline("Tandrel found 3 items that require your Attention...");
    Model().FormLabel[18].caption = "2";
    Model().FormLabel[19].caption = "0";
    Model().FormLabel[20].caption = "1";
    host->Sync();

    auto* view = Find<QTreeWidget>("FormListView0");
    ASSERT_EQ(view->topLevelItemCount(), list.Count());
    for (int column = 5; column <= 9; ++column) EXPECT_TRUE(view->isColumnHidden(column));
    for (int column = 0; column < 5; ++column) EXPECT_FALSE(view->isColumnHidden(column));
    EXPECT_EQ(view->columnWidth(0), 256);
    QTreeWidgetItem* update = view->topLevelItem(0);
    EXPECT_EQ(update->foreground(1).color(), QColor(0, 192, 0));
    EXPECT_EQ(update->foreground(0).color(), QColor(64, 64, 64));
    EXPECT_EQ(update->text(5), "00");
    EXPECT_FALSE(update->icon(0).isNull());
    EXPECT_TRUE(view->topLevelItem(2)->font(1).bold());
    EXPECT_FALSE(view->topLevelItem(3)->font(1).bold());
    EXPECT_EQ(view->topLevelItem(3)->foreground(1).color(), QColor(130, 150, 180));

    // A later change of one row reaches the view without a rebuild.
    list.items[3].SubItem(1) = {"Backup Complete...", Rgb(0, 128, 0), false};
    host->Sync();
    EXPECT_EQ(view->topLevelItem(3)->text(1), "Backup Complete...");
    EXPECT_EQ(view->topLevelItem(3)->foreground(1).color(), QColor(0, 128, 0));

    const int last = list.Count() - 1;
    list.EnsureVisible(last);
    host->Sync();
    EXPECT_TRUE(
        view->viewport()->rect().intersects(view->visualItemRect(view->topLevelItem(last))));
    test::SaveScreenshot(host->Window(), "main-window-results-scrolled.png");

    list.EnsureVisible(0);
    host->Sync();
    const QRect row = view->visualItemRect(view->topLevelItem(4));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(list.selectedIndex, 4);
    test::SaveScreenshot(host->Window(), "main-window-results.png");
}

TEST_F(GuiTest, AnalysingPageAnimatesEveryTwoHundredMilliseconds) {
    Program().steps.fullAnalysis = [] {};  // stays on the analysing page
    Start();
    EXPECT_TRUE(Find("FormFrame0")->isVisible());
    EXPECT_FALSE(Find("FormFrame1")->isVisible());
    auto* animation = Find<gui::PictureBox>("FormImage3");
    const std::string first = animation->Picture();
    QTRY_VERIFY_WITH_TIMEOUT(animation->Picture() != first, 5000);
    Model().FormImage[2].visible = true;
    Model().FormLabel[11].caption = "Checking for Software updates for Tandrel...";
    host->Sync();
    test::SaveScreenshot(host->Window(), "main-window-analysing.png");
}

}  // namespace
}  // namespace tandrel
