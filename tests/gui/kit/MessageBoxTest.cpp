// The real message box, shown: long texts keep their words, no line of the label as it is laid out
// at the width it really got holds a single word alone, and the box is tall enough for every line.

#include "gui/kit/Dialogs.h"
#include "upload/UploadMessages.h"

#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace updater;

namespace {
// The label's text laid out as a word-wrapped label lays it out at `width`: each '\n' starts a
// paragraph. One entry per paragraph, with its lines.
std::vector<QStringList> laidOut(const QString& text, const QFont& font, int width) {
    std::vector<QStringList> paragraphs;
    for (const QString& paragraph : text.split('\n')) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        paragraphs.push_back(lines);
    }
    return paragraphs;
}
} // namespace

TEST(MessageBox, LongTextsLeaveNoWordAloneAndAreShownWhole) {
    const QString texts[] = {
        kFirmwareSentText,
        kUploadTerminatedText,
        QString::fromStdString(uploadFailedText(12, 40)),
        QString::fromStdString(versionRefusedText("03.01", "01.04")),
        "Can't perform one of the following file operations: Open, Seek, Read, Close.\n\n"
        "\"/home/user/Downloads/firmware/zul-03.01.syx\" was not found.",
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        std::unique_ptr<QMessageBox> box(makeMessageBox(text, "Status", MsgButtons::Ok));
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(box->text(), text) << "the words are kept as they are";
        EXPECT_EQ(box->windowTitle(), "Status");

        // The width the label really has on the screen, not one asked for.
        const int width = label->contentsRect().width();
        for (const QStringList& lines : laidOut(text, label->font(), width)) {
            if (lines.size() < 2)
                continue;
            for (const QString& line : lines)
                EXPECT_TRUE(line.contains(' '))
                    << "alone on a line: \"" << line.toStdString() << "\" at " << width << " px";
        }
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines cut off";
        EXPECT_TRUE(box->rect().contains(label->geometry())) << "the label reaches past the box";
        EXPECT_LE(box->frameGeometry().width(), box->screen()->availableGeometry().width());
        box->hide();
    }
}

TEST(MessageBox, ReturnAnswersWhatTheQuestionMakesSafe) {
    // A question whose OK cannot be undone takes Return as Cancel; the others as OK.
    const struct {
        MsgButtons buttons;
        QMessageBox::StandardButton onReturn;
    } cases[] = {
        {MsgButtons::OkCancel, QMessageBox::Ok},
        {MsgButtons::OkCancelSafe, QMessageBox::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.buttons));
        std::unique_ptr<QMessageBox> box(makeMessageBox(
            QString::fromStdString(olderFileText("03.02", "03.01")), "Status", c.buttons));
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        QTest::keyClick(box.get(), Qt::Key_Return);
        EXPECT_EQ(box->standardButton(box->clickedButton()), c.onReturn);
    }
}
