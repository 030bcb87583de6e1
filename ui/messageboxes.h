// Every message box the program shows goes through this interface, so tests can record the boxes
// instead of blocking on them.
#pragma once

#include <QString>

class QWidget;

class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    // Caption "Warning", exclamation icon, one OK button.
    virtual void Warning(const QString &text) = 0;
    // The application title as caption, no icon, one OK button.
    virtual void Plain(const QString &text) = 0;
    // The standard error box: the application title as caption, error icon, one OK button. The
    // text is shown as given; StandardErrorText() adds the full stop where it belongs.
    virtual void Error(const QString &text) = 0;
};

// Modal QMessageBox implementation. Every text is shown as plain text, never as markup.
class QtMessageBoxes : public MessageBoxes
{
public:
    void Warning(const QString &text) override;
    void Plain(const QString &text) override;
    void Error(const QString &text) override;
};

// An error's message as the standard error box shows it: a full stop is added when the last
// character sorts after "." (so a message ending in ".", a blank or a closing bracket gets none).
QString StandardErrorText(const QString &message);

// The boxes the application uses; the real ones unless a test installed its own.
MessageBoxes &AppMessageBoxes();
void SetAppMessageBoxes(MessageBoxes *boxes); // nullptr restores the real boxes

// Shows an exception's message in the standard error box (used wherever a handler's error is
// caught: the handler wrapper, the receive slot and the application's notify()).
void ShowStandardError(const std::exception &error);
void ShowStandardError(const QString &message);
