// The real message box, shown off-screen: long texts keep their words and get a width at which no
// line holds a single word alone.

#include "platform/Dialogs.h"
#include "tests/support/UiRecorder.h"
#include "upload/UploadMessages.h"

#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <memory>

TEST(MessageBoxWidth, LongTextsLeaveNoWordAloneOnALine) {
    const QString texts[] = {
        kFirmwareSentText,
        QString::fromStdString(uploadFailedText(12, 40)),
        "Can't perform one of the following file operations: Open, Seek, Read, Close.\n\n"
        "\"/home/user/Downloads/firmware/zul-03.01.syx\" was not found.",
    };
    for (const QString& text : texts) {
        std::unique_ptr<QMessageBox> box(makeMessageBox(text, "Status", MsgButtons::Ok));
        // The label gets its final width only when the box is laid out, so it is shown before
        // anything is measured.
        box->show();
        // Qt's own object name for the text label inside a QMessageBox.
        auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(box->text(), text) << "the words are kept as they are";
        EXPECT_EQ(box->windowTitle(), "Status");
        const int width = label->contentsRect().width();
        const QStringList lines = wrappedLines(text, label->font(), width);
        // A line with no space in it is one word. Empty lines pass, since the "\n\n" in the file
        // error leaves one between its paragraphs.
        for (const QString& line : lines)
            EXPECT_TRUE(line.isEmpty() || line.contains(' '))
                << "alone on a line: " << line << " at " << width << " px in " << text;
        // Without an upper bound, a box could pass the check above just by growing very wide.
        EXPECT_LE(box->width(), 800) << text;
        box->hide();
    }
}
