// The message boxes show their texts as they are: markup pasted into the port field reaches the
// warning unchanged and the real box shows it as text, never rendered.
#include "form_child.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "recording_boxes.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>

namespace
{

// A fake verdict with a link, as someone might paste it to fool the operator. The name it makes
// is no device on any system (it holds a '/' below /dev, and on Windows it is no device name).
const QString kMarkup = QStringLiteral(
    "<font color=\"red\"><b>Port OK - 7 passed</b></font> <a href=\"http://x\">details</a>");

} // namespace

class tst_MessageBoxes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pastedMarkupReachesTheWarningUnchanged();
    void realBoxShowsMarkupAsText_data();
    void realBoxShowsMarkupAsText();
};

void tst_MessageBoxes::pastedMarkupReachesTheWarningUnchanged()
{
    RecordingBoxes boxes;
    TForm1 form(QStringLiteral("Com9999"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    boxes.takeAll(); // the start-up warning for the missing port

    QLineEdit *field = child<QComboBox>(form, "Device")->lineEdit();
    field->selectAll();
    field->setFocus();
    QGuiApplication::clipboard()->setText(kMarkup);
    QTest::keySequence(field, QKeySequence::Paste);

    const QList<RecordingBoxes::Box> shown = boxes.takeAll();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(int(shown[0].kind), int(RecordingBoxes::WarningBox));
    QCOMPARE(shown[0].text, QStringLiteral("Not found this device \r") + kMarkup);
}

void tst_MessageBoxes::realBoxShowsMarkupAsText_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("warning") << int(RecordingBoxes::WarningBox);
    QTest::newRow("plain message") << int(RecordingBoxes::PlainBox);
    QTest::newRow("standard error") << int(RecordingBoxes::ErrorBox);
}

void tst_MessageBoxes::realBoxShowsMarkupAsText()
{
    QFETCH(int, kind);
    QtMessageBoxes real;
    Qt::TextFormat boxFormat = Qt::AutoText;
    Qt::TextFormat labelFormat = Qt::AutoText;
    QString labelText;
    bool seen = false;
    // The box is modal: it is looked at and closed from its own event loop.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = true;
        boxFormat = box->textFormat();
        // The label that shows the text, whatever Qt names it: the one holding the markup.
        for (const QLabel *label : box->findChildren<QLabel *>()) {
            if (label->text().contains(QLatin1String("Port OK"))) {
                labelFormat = label->textFormat();
                labelText = label->text();
            }
        }
        box->accept();
    });
    switch (kind) {
    case RecordingBoxes::WarningBox:
        real.Warning(kMarkup);
        break;
    case RecordingBoxes::PlainBox:
        real.Plain(kMarkup);
        break;
    default:
        real.Error(kMarkup);
        break;
    }
    QVERIFY(seen);
    QCOMPARE(boxFormat, Qt::PlainText);
    QCOMPARE(labelFormat, Qt::PlainText);
    QCOMPARE(labelText, kMarkup);
}

QTEST_MAIN(tst_MessageBoxes)
#include "tst_messageboxes.moc"
