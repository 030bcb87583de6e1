// The keypad code field: a spin box whose text follows the bench's own rules rather than
// QSpinBox's. The operator may type anything a code could be written as ("300", "$1F", "0x10",
// an empty field); the text is only brought into the range 1 to 200 when the field loses the
// focus, on Enter or by a step, and reading the value never clamps it. QSpinBox::value() follows
// the text while it is a number in range and lags behind it otherwise: read Value().
#pragma once

#include <QSpinBox>

class CSpinEdit : public QSpinBox
{
    Q_OBJECT
public:
    // Range 1 to 200, step 1, value 1 with the text "1".
    explicit CSpinEdit(QWidget *parent = nullptr);

    // The value as the field's text reads now, converted like a key's code text (decimal, or
    // hexadecimal after "$"/"x"/"0x"; leading blanks and a sign allowed). A number outside the
    // range is returned as it is. A text that is not an integer reads as MinValue(), and the
    // text is replaced by that value's digits at this moment (so the call is not const).
    int Value();

    int MinValue() const { return minimum(); }
    int MaxValue() const { return maximum(); }

    // Brings the text into range the way losing the focus does: a number below the range becomes
    // MinValue(), one above becomes MaxValue(), a text that is not an integer becomes
    // MinValue(); a number in range keeps its spelling. QSpinBox::value() follows.
    void BringIntoRange();

    // Longest text the operator can type or paste: room for "-2147483648" with a few blanks or a
    // hexadecimal prefix, far below anything that could slow the conversion.
    static constexpr int kMaxTextLength = 16;

protected:
    // Any text made of characters a code can be written with, up to kMaxTextLength, may be typed;
    // it is Acceptable (and QSpinBox::value() follows it) only while it is a number in range.
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
    int valueFromText(const QString &text) const override;
    QString textFromValue(int value) const override;
    // The text's value (MinValue() for a text that is not a number) plus steps, then brought into
    // range: clamp(value + steps, MinValue(), MaxValue()).
    void stepBy(int steps) override;
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // The text's integer, or false when it is not one.
    static bool ReadText(const QString &text, int *value);
    // The text's value clamped into range; MinValue() for a text that is not an integer.
    int ClampedTextValue(const QString &text) const;
};
