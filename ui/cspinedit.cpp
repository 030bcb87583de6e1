#include "cspinedit.h"

#include "keys.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>

#include <algorithm>
#include <cstdint>
#include <string_view>

CSpinEdit::CSpinEdit(QWidget *parent) : QSpinBox(parent)
{
    setRange(trevalo::kKeypadMin, trevalo::kKeypadMax);
    setSingleStep(1);
    setValue(1);
    // The field is painted in the window colour of an edit, never in its parent's colour.
    setBackgroundRole(QPalette::Base);
    lineEdit()->setBackgroundRole(QPalette::Base);
}

bool CSpinEdit::ReadText(const QString &text, int *value)
{
    const QByteArray utf8 = text.toUtf8();
    std::int32_t converted = 0;
    if (!trevalo::TryStrToInt(std::string_view(utf8.constData(), std::size_t(utf8.size())),
                              &converted))
        return false;
    *value = converted;
    return true;
}

int CSpinEdit::ClampedTextValue(const QString &text) const
{
    int value = 0;
    if (!ReadText(text, &value))
        return minimum();
    return qBound(minimum(), value, maximum());
}

int CSpinEdit::Value()
{
    int value = 0;
    if (ReadText(lineEdit()->text(), &value))
        return value;
    lineEdit()->setText(QString::number(minimum()));
    return minimum();
}

void CSpinEdit::BringIntoRange()
{
    QString text = lineEdit()->text();
    const QString typed = text;
    fixup(text);
    if (text != typed)
        lineEdit()->setText(text);
    // With keyboard tracking the new text has already set QSpinBox's value; without it, do it here.
    const int value = ClampedTextValue(text);
    if (this->value() != value)
        setValue(value);
}

QValidator::State CSpinEdit::validate(QString &input, int &) const
{
    if (input.size() > kMaxTextLength)
        return QValidator::Invalid;
    for (const QChar c : input) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') ||
                             (u >= u'A' && u <= u'F') || u == u'x' || u == u'X' || u == u'$' ||
                             u == u'+' || u == u'-' || u == u' ';
        if (!allowed)
            return QValidator::Invalid;
    }
    // Anything else may stand while the operator types ("300", "$", ""); only a number in range
    // lets QSpinBox take it as its value.
    int value = 0;
    if (ReadText(input, &value) && value >= minimum() && value <= maximum())
        return QValidator::Acceptable;
    return QValidator::Intermediate;
}

void CSpinEdit::fixup(QString &input) const
{
    int value = 0;
    if (!ReadText(input, &value) || value < minimum())
        input = QString::number(minimum());
    else if (value > maximum())
        input = QString::number(maximum());
}

int CSpinEdit::valueFromText(const QString &text) const
{
    return ClampedTextValue(text);
}

QString CSpinEdit::textFromValue(int value) const
{
    // QAbstractSpinBox rewrites the edit from this on focus loss, Enter, show and style changes.
    // While the typed text still means this value, hand it back, so that "$1F" or "007" stay as
    // the operator wrote them.
    if (const QLineEdit *edit = lineEdit()) {
        int typed = 0;
        if (ReadText(edit->text(), &typed) && typed == value)
            return edit->text();
    }
    return QString::number(value);
}

void CSpinEdit::stepBy(int steps)
{
    // Step from the text as it reads now, not from QSpinBox's value, which lags behind a text out
    // of range ("300" steps down to 199, not from the 30 typed on the way).
    const qint64 from = ClampedTextValue(lineEdit()->text());
    const int target = int(std::clamp<qint64>(from + steps, minimum(), maximum()));
    const QString digits = QString::number(target);
    if (lineEdit()->text() != digits)
        lineEdit()->setText(digits);
    if (value() != target)
        setValue(target);
    if (style()->styleHint(QStyle::SH_SpinBox_SelectOnStep, nullptr, this))
        selectAll();
}

QAbstractSpinBox::StepEnabled CSpinEdit::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    int value = 0;
    // A text out of range or not a number is brought into range by a step either way.
    if (!ReadText(lineEdit()->text(), &value) || value < minimum() || value > maximum())
        return StepUpEnabled | StepDownEnabled;
    StepEnabled enabled = StepNone;
    if (value < maximum())
        enabled |= StepUpEnabled;
    if (value > minimum())
        enabled |= StepDownEnabled;
    return enabled;
}

void CSpinEdit::focusOutEvent(QFocusEvent *event)
{
    // Opening a context menu takes the focus only for a moment: the operator is still editing
    // (about to paste, say), so the text stays as it is and the spin box is not told.
    if (event->reason() == Qt::PopupFocusReason) {
        QCoreApplication::sendEvent(lineEdit(), event);
        QWidget::focusOutEvent(event);
        return;
    }
    // Before QSpinBox looks at the text, and so before a click on another control is handled.
    BringIntoRange();
    QSpinBox::focusOutEvent(event);
}
