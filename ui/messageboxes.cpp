#include "messageboxes.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace
{

void ShowBox(QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    // The texts hold what came from outside (a port name as typed or pasted, a system's message):
    // shown as they are, never taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

QString AppTitle()
{
    return QApplication::applicationName();
}

QtMessageBoxes &RealBoxes()
{
    static QtMessageBoxes boxes;
    return boxes;
}

// Not owned: an installed object must outlive its use here.
MessageBoxes *g_boxes = nullptr;

} // namespace

void QtMessageBoxes::Warning(const QString &text)
{
    ShowBox(QMessageBox::Warning, QStringLiteral("Warning"), text);
}

void QtMessageBoxes::Plain(const QString &text)
{
    ShowBox(QMessageBox::NoIcon, AppTitle(), text);
}

void QtMessageBoxes::Error(const QString &text)
{
    ShowBox(QMessageBox::Critical, AppTitle(), text);
}

QString StandardErrorText(const QString &message)
{
    // The empty test comes first because back() needs a character. "Port busy" gains a stop;
    // "Error (5)" does not, as ')' is 41 and '.' is 46.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

MessageBoxes &AppMessageBoxes()
{
    return g_boxes ? *g_boxes : RealBoxes();
}

void SetAppMessageBoxes(MessageBoxes *boxes)
{
    g_boxes = boxes;
}

void ShowStandardError(const QString &message)
{
    AppMessageBoxes().Error(StandardErrorText(message));
}

void ShowStandardError(const std::exception &error)
{
    ShowStandardError(QString::fromUtf8(error.what()));
}
