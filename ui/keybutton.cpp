#include "keybutton.h"

#include "keyglyphs.h"
#include "keys.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>

KeyButton::KeyButton(QWidget *parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setCheckable(false);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void KeyButton::setKeyNumber(int key)
{
    if (key == keyNumber_)
        return;
    keyNumber_ = key;
    update();
}

void KeyButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The style draws only the flat or raised face; the picture is ours.
    option.text.clear();
    option.icon = QIcon();
    option.features &= ~QStyleOptionToolButton::HasMenu;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);

    if (keyNumber_ < 1 || keyNumber_ > trevalo::kKeyCount)
        return;
    QRect picture = KeyGlyphRect(keyNumber_, size());
    // While held down the picture steps in with the sunken face, as on a real key.
    if (option.state & QStyle::State_Sunken)
        picture.translate(1, 1);
    painter.setClipRect(rect()); // a picture larger than its button is cut off at the edges
    PaintKeyGlyph(painter, keyNumber_, picture);
}
