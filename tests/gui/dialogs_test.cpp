// The progress dialog and the installation wait dialog as real windows, and the pictures.

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "engine/progress.h"
#include "forms/pictures.h"
#include "gui/control_widgets.h"
#include "gui/pictures.h"
#include "tests/gui/gui_fixture.h"

namespace tandrel {
namespace {

using test::GuiTest;

using ProgressDialogTest = GuiTest;

TEST_F(ProgressDialogTest, ShowsTheTransferAndItsCloseBoxCancels) {
    Start();
    FormCopy& copy = Program().formCopy;
    copy.Load();
    copy.caption = "Please Wait...";
    copy.FormLabel[1].caption = "Updating your VEXOR Integrity Scanner:";
    copy.FormLabel[0].caption = "Latest scanner identification techniques";
    copy.Show();
    State().ProgressTotal = 1'000'000;
    State().ProgressDone = 0;
    host->Sync();

    QDialog* dialog = host->CopyDialog();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Please Wait...");
    EXPECT_EQ(dialog->size(), QSize(375, 138));
    auto* bar = dialog->findChild<QProgressBar*>("FormProgressBar");
    auto* remaining = dialog->findChild<QLabel*>("FormLabel2");
    ASSERT_NE(bar, nullptr);

    // The transfer advances while the window processes its events.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        State().ProgressDone = static_cast<std::int32_t>(100 + clock.elapsed() * 200);
        State().ProgressRate = 200 * 1000;
        QTest::qWait(50);
    }
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(bar->maximum(), 1'000'000);
    EXPECT_FALSE(remaining->text().isEmpty());
    EXPECT_TRUE(dialog->findChild<gui::PictureBox*>("FormImage2")->geometry().left() > 16);
    test::SaveScreenshot(dialog, "progress-dialog.png");

    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(State().ProgressCancel);
    EXPECT_FALSE(dialog->findChild<QPushButton*>("FormCommand")->isEnabled());

    copy.Unload();
    host->Sync();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(GuiTest, InstallWaitDialogEnablesDoneOnlyAfterSixSeconds) {
    Start();
    FormInstall& install = Program().formInstall;
    QElapsedTimer sinceStart;
    sinceStart.start();
    install.SetTimerInterval(kInstallWaitInterval);
    install.FormLabel[1].caption = "Realtek AC'97 Audio";

    QDialog* dialog = host->InstallDialog();
    bool earlyEnter = false;
    bool closeRefused = false;
    qint64 enabledAfter = -1;
    QTimer::singleShot(1000, dialog, [&] {
        auto* done = dialog->findChild<QPushButton*>("Command0");
        ASSERT_NE(done, nullptr);
        EXPECT_TRUE(dialog->isModal());
        EXPECT_FALSE(done->isEnabled());
        QTest::keyClick(dialog, Qt::Key_Return);
        earlyEnter = dialog->isVisible();
        dialog->close();
        closeRefused = dialog->isVisible();
        test::SaveScreenshot(dialog, "install-wait-dialog.png");
        auto* poll = new QTimer(dialog);
        QObject::connect(poll, &QTimer::timeout, dialog, [&, done, poll] {
            if (!done->isEnabled()) return;
            poll->stop();
            enabledAfter = sinceStart.elapsed();
            done->click();
        });
        poll->start(20);
    });
    install.ShowModal(host->Dialogs());

    EXPECT_TRUE(earlyEnter);
    EXPECT_TRUE(closeRefused);
    EXPECT_GE(enabledAfter, 5900);
    EXPECT_LT(enabledAfter, 15000);
    EXPECT_FALSE(install.loaded);
    EXPECT_FALSE(dialog->isVisible());
}

// Every picture a window names is drawn; a contact sheet of them is kept as an artefact.
TEST(Pictures, EveryPictureOfTheWindowsIsDrawn) {
    test::Application();
    std::vector<std::string> keys = {
        pictures::kBackground,     pictures::kProductLogo,       pictures::kVexorLogo,
        pictures::kTick,           pictures::kSeparator,         pictures::kTipPrevious,
        pictures::kTipNext,        pictures::kTransferItem,      pictures::kInstallInfo,
        pictures::kInstaller,      pictures::kDialogInformation, pictures::kDialogExclamation,
        pictures::kDialogCritical, pictures::kDialogQuestion,
    };
    for (int i = 1; i <= 13; ++i) keys.push_back(pictures::MainImage(i));
    for (int i = 1; i <= 2; ++i) keys.push_back(pictures::TransferImage(i));
    for (int i = 1; i <= pictures::kCategoryIcons; ++i) keys.push_back(pictures::CategoryIcon(i));

    QImage sheet(12 * 56, 5 * 72, QImage::Format_ARGB32);
    sheet.fill(QColor(236, 240, 246));
    QPainter painter(&sheet);
    int slot = 0;
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(gui::HasPicture(key));
        const QPixmap pixmap = gui::PicturePixmap(key, QSize(48, 48));
        const QImage image = pixmap.toImage();
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn);
        if (key == pictures::kSeparator || key == pictures::kBackground) continue;
        painter.drawPixmap((slot % 12) * 56 + 4, (slot / 12) * 72 + 4, pixmap);
        ++slot;
    }
    painter.end();
    EXPECT_FALSE(gui::HasPicture("no-such-picture"));
    const auto path = test::ArtifactPath("pictures.png");
    EXPECT_TRUE(sheet.save(QString::fromStdString(path.string()), "PNG"));
}

}  // namespace
}  // namespace tandrel
