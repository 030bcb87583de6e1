// Every control of the window at its place: parent, kind, geometry, start state and keyboard order,
// as the window's layout tables give them; and a window that moves nothing when it is resized.
#include "form_child.h"
#include "formlook.h"
#include "keybutton.h"
#include "mainwindow.h"
#include "namelabel.h"
#include "recording_boxes.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace
{

// A name that no system has as a serial device: the window must never open a real port here.
const QString kMissingPort = QStringLiteral("Com9999");

// Each value is turned into a Qt class name by FamilyClass(), and control() asks the widget
// whether it inherits that class. A new kind therefore needs a case there, and one in TextOf() if
// it shows text that the tables give.
enum class Family {
    Frame,
    ToolButton,
    TabWidget,
    Page,
    GroupBox,
    Label,
    LineEdit,
    PushButton,
    RadioButton,
    ComboBox,
    ItemView,
    SpinBox
};

// How a control takes the keyboard focus.
enum class Focus {
    None,     // never, not even by a click (key buttons, labels, containers)
    TabStop,  // by Tab and by a click
    ClickOnly // by a click only: a read-only edit that is not a tab stop
};

// For a combo box, Yes means that it is not editable, as it has no read-only state of its own.
// NotApplicable skips the check.
enum class ReadOnly { NotApplicable, Yes, No };

// One row of the tables. The rows below are filled by position, so a new field belongs at the end:
// put anywhere else, it would shift the values of the rows that spell out more than the first four
// fields.
struct Control {
    // The widget's object name. Lookups by findChild() and by ExpectedByName() both go by it, so
    // it must be unique in the tables.
    QString name;
    Family family;
    // The name of the container as logicalParentName() reports it. "Form1" is the window itself,
    // which has no row of its own.
    QString parent;
    QRect geometry;          // null for the pages, whose place the page control decides
    bool selfSizing = false; // a label that sizes itself to its caption: geometry's size is a
                             // guide only
    int tab = -1;            // position in the parent's keyboard order; -1: none
    Focus focus = Focus::None;
    bool visible = true;
    bool enabled = true; // its own state at start, after the window's creation handler ran
    ReadOnly readOnly = ReadOnly::NotApplicable;
    QString text = QString(); // caption, title or text; null: not checked
    // Compared for radio buttons alone.
    bool checked = false;
};

} // namespace

// The macro specialises a Qt template, so it has to stand at global scope. That is why the unnamed
// namespace is closed before it and opened again after it. It is what lets a Control be a test
// data column.
Q_DECLARE_METATYPE(Control)

namespace
{

QRect R(int x, int y, int w, int h)
{
    return QRect(x, y, w, h);
}

// The window's controls, transcribed from its layout tables.
std::vector<Control> ExpectedControls()
{
    std::vector<Control> c;
    // Takes a whole Control, so that a braced list can be passed and the fields left out fall back
    // to their defaults.
    auto add = [&c](Control control) { c.push_back(std::move(control)); };

    // Top level.
    add({"Panel1", Family::Frame, "Form1", R(0, 0, 177, 497), false, 0});
    add({"PageControl1", Family::TabWidget, "Form1", R(184, 11, 441, 329), false, 1,
         Focus::TabStop});
    // The tab places of one parent must run from 0 without a gap, here 0, 1 and 2 for the window,
    // because control() looks for the neighbour with the place one lower and fails if there is
    // none.
    add({"GroupBox3", Family::GroupBox, "Form1", R(184, 352, 465, 121), false, 2, Focus::None, true,
         true, ReadOnly::NotApplicable, "DVD Status"});

    // Key panel: flat picture buttons with no text and no Tab position.
    const QRect keys[51] = {
        R(16, 8, 28, 26),    R(56, 16, 31, 20),   R(96, 16, 31, 20),   R(136, 8, 28, 27),
        R(17, 49, 30, 22),   R(57, 48, 26, 23),   R(99, 48, 26, 23),   R(138, 48, 26, 23),
        R(17, 81, 30, 22),   R(57, 80, 26, 23),   R(99, 80, 26, 23),   R(138, 80, 26, 23),
        R(17, 113, 30, 22),  R(57, 112, 26, 23),  R(99, 112, 26, 23),  R(138, 112, 26, 23),
        R(17, 145, 30, 22),  R(57, 144, 26, 23),  R(99, 144, 26, 23),  R(138, 144, 26, 23),
        R(19, 190, 26, 23),  R(64, 192, 46, 29),  R(130, 190, 26, 23), R(32, 224, 33, 46),
        R(72, 232, 31, 31),  R(109, 224, 33, 46), R(19, 278, 26, 23),  R(64, 272, 46, 29),
        R(131, 278, 26, 23), R(35, 310, 26, 23),  R(72, 320, 27, 22),  R(107, 310, 26, 23),
        R(16, 352, 29, 22),  R(56, 352, 29, 22),  R(96, 352, 29, 22),  R(136, 352, 29, 22),
        R(16, 376, 29, 22),  R(56, 376, 29, 22),  R(96, 376, 29, 22),  R(136, 376, 29, 22),
        R(16, 400, 29, 22),  R(56, 400, 29, 22),  R(96, 400, 29, 22),  R(136, 400, 29, 22),
        R(16, 424, 29, 22),  R(56, 424, 29, 22),  R(96, 424, 65, 22),  R(16, 448, 29, 22),
        R(56, 448, 29, 22),  R(96, 448, 29, 22),  R(136, 448, 29, 22),
    };
    // The names count from 1 and the array from 0: SpeedButton17 gets keys[16], that is R(17, 145,
    // 30, 22). The text "" is empty but not null, so control() does check that a key has no
    // caption.
    for (int n = 1; n <= 51; ++n) {
        add({QStringLiteral("SpeedButton%1").arg(n), Family::ToolButton, "Panel1", keys[n - 1],
             false, -1, Focus::None, true, true, ReadOnly::NotApplicable, ""});
    }

    // The pages, in the order of their tabs (Tab here is the page's index).
    add({"TabSheet1", Family::Page, "PageControl1", QRect(), false, 0, Focus::None, true, true,
         ReadOnly::NotApplicable, QString::fromUtf8("動作")});
    add({"TabSheet2", Family::Page, "PageControl1", QRect(), false, 1, Focus::None, true, true,
         ReadOnly::NotApplicable, QString::fromUtf8("命令修改")});
    add({"TabSheet3", Family::Page, "PageControl1", QRect(), false, 2, Focus::None, true, true,
         ReadOnly::NotApplicable, QString::fromUtf8("設定")});
    // The blank at the end of the title is part of the expected text, since tab titles are
    // compared exactly.
    add({"TabSheet4", Family::Page, "PageControl1", QRect(), false, 3, Focus::None, true, true,
         ReadOnly::NotApplicable, QStringLiteral("KeyPad ")});

    // Page "動作".
    const auto NA = ReadOnly::NotApplicable;
    // The keyboard order differs from the order on the page: this upper box has place 1, and
    // GroupBox1 below it has place 0.
    add({"GroupBox2", Family::GroupBox, "TabSheet1", R(8, 8, 313, 41), false, 1, Focus::None, true,
         true, NA, QString::fromUtf8("命令模式")});
    add({"RadioButton1", Family::RadioButton, "GroupBox2", R(16, 16, 113, 17), false, 0,
         Focus::TabStop, true, true, NA, QString::fromUtf8("立即模式"), true});
    add({"RadioButton2", Family::RadioButton, "GroupBox2", R(176, 16, 113, 17), false, 1,
         Focus::TabStop, true, true, NA, QString::fromUtf8("組合模式"), false});
    // Enabled is false for the box alone. The controls inside it are listed as enabled, because
    // the table holds each control's own state and not what it inherits from a disabled parent.
    add({"GroupBox1", Family::GroupBox, "TabSheet1", R(8, 56, 313, 241), false, 0, Focus::None,
         true, false, NA, QString::fromUtf8("組合鍵")});
    add({"Label6", Family::Label, "GroupBox1", R(16, 19, 50, 13), true, -1, Focus::None, true, true,
         NA, "New Code"});
    add({"Edit6", Family::LineEdit, "GroupBox1", R(88, 16, 169, 21), false, 5, Focus::ClickOnly,
         true, true, ReadOnly::Yes, ""});
    add({"Button6", Family::PushButton, "GroupBox1", R(264, 15, 41, 22), false, 11, Focus::TabStop,
         true, true, NA, "Clear"});
    // One row of the group per slot. For k = 2, y is 104: Button3 sits at (8, 105) with tab place
    // 8, Edit3 at (88, 104) with place 2, and Button9 at (264, 104) with place 14. Together with
    // Edit6 (5), Button6 (11) and Panel2 (17) the places fill 0 to 17 without a gap.
    const int slotY[5] = {56, 80, 104, 128, 152};
    for (int k = 0; k < 5; ++k) {
        const int y = slotY[k];
        add({QStringLiteral("Button%1").arg(k + 1), Family::PushButton, "GroupBox1",
             R(8, y + 1, 75, 18), false, 6 + k, Focus::TabStop, true, true, NA,
             QStringLiteral("Command %1").arg(k + 1)});
        add({QStringLiteral("Edit%1").arg(k + 1), Family::LineEdit, "GroupBox1", R(88, y, 169, 21),
             false, k, Focus::ClickOnly, true, true, ReadOnly::Yes, ""});
        add({QStringLiteral("Button%1").arg(k + 7), Family::PushButton, "GroupBox1",
             R(264, y, 41, 22), false, 12 + k, Focus::TabStop, true, true, NA, "Copy"});
    }
    // A frame with no focus of its own. Its place 17 is judged by the radio buttons inside it, see
    // KeyboardPlace().
    add({"Panel2", Family::Frame, "GroupBox1", R(8, 184, 297, 49), false, 17});
    add({"Label7", Family::Label, "Panel2", R(8, 12, 121, 13), false, -1, Focus::None, true, true,
         NA, QString::fromUtf8("每一BYTE時間間隔")});
    add({"RadioButton4", Family::RadioButton, "Panel2", R(136, 8, 113, 17), false, 0,
         Focus::TabStop, true, true, NA, "0mSec", true});
    add({"RadioButton3", Family::RadioButton, "Panel2", R(136, 24, 113, 17), false, 1,
         Focus::TabStop, true, true, NA, "50mSec", false});

    // Page "命令修改": one line per key, a fixed-size name label and a disabled code edit.
    struct Line {
        int label;
        const char *caption;
        int lx, ly;
        int edit;
        const char *code;
        int ex, ey;
    };
    // Captions are compared letter for letter with the labels' texts, so the spelling here has to
    // be the window's spelling. The label numbers jump from 5 to 9 because Label6 and Label7
    // belong to the first page and no row is named Label8, while the edit numbers run from 7 to
    // 57.
    const Line lines[51] = {
        {1, "Standby", 0, 13, 7, "01", 64, 8},
        {2, "NC", 0, 35, 8, "02", 64, 30},
        {3, "NC", 0, 57, 9, "03", 64, 52},
        {4, "Open/Close", 0, 79, 10, "04", 64, 74},
        {5, "Audio", 0, 100, 11, "05", 64, 96},
        {9, "1", 0, 122, 12, "06", 64, 118},
        {10, "2", 0, 144, 13, "07", 64, 140},
        {11, "3", 0, 166, 14, "08", 64, 162},
        {12, "Angle", 0, 188, 15, "09", 64, 184},
        {13, "4", 0, 210, 16, "10", 64, 206},
        {14, "5", 0, 231, 17, "11", 64, 228},
        {15, "6", 0, 253, 18, "12", 64, 250},
        {16, "Subtitle", 0, 275, 19, "13", 64, 272},
        {17, "7", 103, 13, 20, "14", 176, 8},
        {18, "8", 104, 35, 21, "15", 176, 30},
        {19, "9", 104, 57, 22, "16", 176, 52},
        {20, "Search", 104, 79, 23, "17", 176, 74},
        {21, "Mute", 104, 100, 24, "18", 176, 96},
        {22, "CLR", 104, 122, 25, "19", 176, 118},
        {23, "0", 104, 144, 26, "20", 176, 140},
        {24, "Title", 104, 166, 27, "21", 176, 162},
        {25, "Up Arror", 104, 188, 28, "22", 176, 184},
        {26, "Menu", 104, 210, 29, "23", 176, 206},
        {27, "Left Arror", 104, 231, 30, "24", 176, 228},
        {28, "Enter", 104, 253, 31, "25", 176, 250},
        {29, "Right Arror", 104, 275, 32, "26", 176, 272},
        {30, "NC", 221, 13, 33, "27", 291, 8},
        {31, "Down Arror", 219, 35, 34, "28", 291, 30},
        {32, "Repeat", 219, 57, 35, "29", 291, 52},
        {33, "Return", 219, 79, 36, "30", 291, 74},
        {34, "Setup", 219, 100, 37, "31", 291, 96},
        {35, "Display", 219, 122, 38, "32", 291, 118},
        {36, "Volumn +", 220, 144, 39, "33", 291, 140},
        {37, "First Track", 220, 166, 40, "34", 291, 162},
        {38, "End Track", 220, 188, 41, "35", 291, 184},
        {39, "Zoom", 220, 210, 42, "36", 291, 206},
        {40, "Volumn -", 220, 231, 43, "37", 291, 228},
        {41, "3D", 220, 253, 44, "38", 291, 250},
        {42, "A-B", 220, 275, 45, "39", 291, 272},
        {43, "Mode", 332, 13, 46, "40", 403, 8},
        {44, "FB", 332, 35, 47, "41", 403, 30},
        {45, "FF", 332, 57, 48, "42", 403, 52},
        {46, "Prev", 332, 79, 49, "43", 403, 74},
        {47, "Next", 332, 100, 50, "44", 403, 96},
        {48, "Stop", 332, 122, 51, "45", 403, 118},
        {49, "Puser", 332, 144, 52, "46", 403, 140},
        {50, "Play", 332, 166, 53, "47", 403, 162},
        {51, "nc", 332, 188, 54, "48", 403, 184},
        {52, "nc", 332, 210, 55, "49", 403, 206},
        {53, "nc", 332, 231, 56, "50", 403, 228},
        {54, "nc", 332, 253, 57, "51", 403, 250},
    };
    // The index is also the tab place, so Tab order runs down each column and then on to the next.
    // For i = 13 this adds Label17 "7" at (103, 13) and Edit20 "14" at (176, 8) with place 13, the
    // first line of the second column.
    for (int i = 0; i < 51; ++i) {
        const Line &l = lines[i];
        // Not self-sizing: all of these labels are 60 by 13 whatever their caption, so control()
        // compares the whole rectangle.
        add({QStringLiteral("Label%1").arg(l.label), Family::Label, "TabSheet2",
             R(l.lx, l.ly, 60, 13), false, -1, Focus::None, true, true, NA,
             QString::fromLatin1(l.caption)});
        // The focus policy still has to include Tab although the edit is disabled. Qt skips
        // disabled widgets when Tab is pressed, which is why the walk in tabReachesOnlyTabStops()
        // finds none of them.
        add({QStringLiteral("Edit%1").arg(l.edit), Family::LineEdit, "TabSheet2",
             R(l.ex, l.ey, 25, 21), false, i, Focus::TabStop, true, false, ReadOnly::Yes,
             QString::fromLatin1(l.code)});
    }

    // Page "設定": the port choice, and the line settings that stay hidden.
    add({"Label57", Family::Label, "TabSheet3", R(8, 12, 57, 13), true, -1, Focus::None, true, true,
         NA, "COM PORT"});
    // The list is expected to show "Com1" although the form is built with kMissingPort.
    add({"Device", Family::ComboBox, "TabSheet3", R(72, 8, 65, 21), false, 0, Focus::TabStop, true,
         true, ReadOnly::No, "Com1"});
    add({"Label58", Family::Label, "TabSheet3", R(8, 37, 48, 13), true, -1, Focus::None, false,
         true, NA, "BaudRate"});
    // Visible is false for this control itself. It keeps its geometry, text and tab place, and all
    // of these are still checked while it is hidden.
    add({"Baud_rate", Family::ComboBox, "TabSheet3", R(72, 32, 65, 21), false, 1, Focus::TabStop,
         false, true, ReadOnly::No, "4800"});
    add({"Label61", Family::Label, "TabSheet3", R(8, 62, 26, 13), true, -1, Focus::None, false,
         true, NA, "Parity"});
    // Parity stands second from the top of the hidden settings but comes last in the keyboard
    // order, after DataBits (2) and StopBits (3).
    add({"Parity", Family::ComboBox, "TabSheet3", R(72, 56, 65, 21), false, 4, Focus::TabStop,
         false, true, ReadOnly::No, "Space"});
    add({"Label59", Family::Label, "TabSheet3", R(8, 87, 34, 13), true, -1, Focus::None, false,
         true, NA, "Datebit"});
    add({"DataBits", Family::ComboBox, "TabSheet3", R(72, 80, 65, 21), false, 2, Focus::TabStop,
         false, true, ReadOnly::No, "8"});
    add({"Label60", Family::Label, "TabSheet3", R(8, 112, 33, 13), true, -1, Focus::None, false,
         true, NA, "Stopbit"});
    add({"StopBits", Family::ComboBox, "TabSheet3", R(72, 104, 65, 21), false, 3, Focus::TabStop,
         false, true, ReadOnly::No, "1"});

    // Page "KeyPad ".
    add({"GroupBox15", Family::GroupBox, "TabSheet4", R(24, 8, 185, 49), false, 0, Focus::None,
         true, true, NA, "KeyPad Code"});
    // The spin box lies to the left of Button12 but follows it in the keyboard order, 1 after 0.
    add({"CSpinEdit1", Family::SpinBox, "GroupBox15", R(8, 19, 57, 22), false, 1, Focus::TabStop,
         true, true, ReadOnly::No, "1"});
    add({"Button12", Family::PushButton, "GroupBox15", R(86, 18, 75, 25), false, 0, Focus::TabStop,
         true, true, NA, "Send KeyPad"});
    add({"GroupBox16", Family::GroupBox, "TabSheet4", R(24, 72, 201, 209), false, 1, Focus::None,
         true, true, NA, "Receive Trevalo Status Data"});
    // The text is left null, so it is not checked; TextOf() has no answer for an item view.
    add({"ListBox1", Family::ItemView, "GroupBox16", R(8, 16, 185, 153), false, 0, Focus::TabStop});
    add({"Edit58", Family::LineEdit, "GroupBox16", R(8, 172, 185, 21), false, 1, Focus::TabStop,
         true, true, ReadOnly::No, ""});

    // Status display: eleven small boxes, each with one self-sizing label.
    struct Box {
        int number;
        int x, y, w;
        int tab;
        const char *title;
        const char *label;
    };
    // The rows follow the screen column by column, while the tab places follow the box numbers:
    // GroupBox4 has place 0 and GroupBox9 place 5. Between them the eleven rows use 0 to 10 once
    // each.
    const Box boxes[11] = {
        {4, 8, 16, 81, 0, "Tray Status", "Tray_Status"},
        {5, 8, 48, 81, 1, "Disc Type", "Disc_Type"},
        {9, 8, 80, 81, 5, "Repear Status", "Repeat_Status"},
        {7, 96, 16, 81, 3, "PCB Status", "PCB_Status"},
        {8, 96, 48, 81, 4, "Power Status", "Power_Status"},
        {6, 96, 80, 169, 2, "Play Mode", "Play_Mode"},
        {10, 184, 16, 81, 6, "Title", "Title_Number"},
        {11, 184, 48, 81, 7, "Chapter", "Chapter_Number"},
        {12, 272, 16, 81, 8, "Hours", "Hours_Number"},
        {13, 272, 48, 81, 9, "Minutes", "Minutes_Number"},
        {14, 272, 80, 81, 10, "Seconds", "Seconds_Number"},
    };
    // The first row gives GroupBox4 at R(8, 16, 81, 33) inside GroupBox3, and in it the label
    // Tray_Status with the text "Unknown". The labels have no tab place, so each small box is
    // later placed by its own position in the focus chain.
    for (const Box &b : boxes) {
        const QString box = QStringLiteral("GroupBox%1").arg(b.number);
        add({box, Family::GroupBox, "GroupBox3", R(b.x, b.y, b.w, 33), false, b.tab, Focus::None,
             true, true, NA, QString::fromLatin1(b.title)});
        add({QString::fromLatin1(b.label), Family::Label, box, R(16, 16, 46, 13), true, -1,
             Focus::None, true, true, NA, "Unknown"});
    }
    return c;
}

// Built on the first call and kept until the program ends. ExpectedByName() hands out pointers
// into this vector, and they stay valid because it is const and does not grow.
const std::vector<Control> &Expected()
{
    static const std::vector<Control> controls = ExpectedControls();
    return controls;
}

// Returns null for a name without a row. That covers the window itself and the inner parts Qt
// creates, such as a tab bar, and the callers use it to tell such parts from real controls.
const Control *ExpectedByName(const QString &name)
{
    for (const Control &c : Expected())
        if (c.name == name)
            return &c;
    return nullptr;
}

// The names are meant for QObject::inherits(), which also accepts subclasses. "QWidget" for a page
// therefore matches any widget, and a page's real test is its index in the tab widget.
const char *FamilyClass(Family family)
{
    switch (family) {
    case Family::Frame:
        return "QFrame";
    case Family::ToolButton:
        return "QToolButton";
    case Family::TabWidget:
        return "QTabWidget";
    case Family::Page:
        return "QWidget";
    case Family::GroupBox:
        return "QGroupBox";
    case Family::Label:
        return "QLabel";
    case Family::LineEdit:
        return "QLineEdit";
    case Family::PushButton:
        return "QPushButton";
    case Family::RadioButton:
        return "QRadioButton";
    case Family::ComboBox:
        return "QComboBox";
    case Family::ItemView:
        return "QAbstractItemView";
    case Family::SpinBox:
        return "QSpinBox";
    }
    // Reached only by a value outside the enum. With no default case, a compiler can warn when a
    // new Family has been forgotten above.
    return "";
}

// Reads what the user sees, whichever property holds it. The QAbstractButton branch serves key
// buttons, push buttons and radio buttons at once. A null string comes back for kinds without a
// text, such as frames and item views.
QString TextOf(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *box = qobject_cast<QGroupBox *>(w))
        return box->title();
    if (auto *spin = qobject_cast<QSpinBox *>(w))
        return spin->text();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->currentText();
    return QString();
}

// The whole focus chain from the window, in Tab order.
std::vector<QWidget *> FocusChain(QWidget *form)
{
    std::vector<QWidget *> chain;
    QWidget *w = form;
    do {
        chain.push_back(w);
        // The ring normally leads back to the form, which ends the loop. The limit of 10000 stops
        // it if the links run in a circle that leaves the form out.
        w = w->nextInFocusChain();
    } while (w && w != form && chain.size() < 10000);
    return chain;
}

// Looks at direct children only; KeyboardPlace() goes deeper by calling itself.
bool HasTabChildren(const QString &name)
{
    for (const Control &c : Expected())
        if (c.parent == name && c.tab >= 0)
            return true;
    return false;
}

// Where Tab reaches a control: for a control that takes the focus itself or has no controls with
// a keyboard position inside it, its own place in the chain; for a container, the earliest place
// of anything with a keyboard position inside it.
int KeyboardPlace(QWidget *form, QWidget *w, const std::vector<QWidget *> &chain)
{
    // The index in the chain, or -1 for a widget that is not in it. Callers must test for -1
    // before comparing, as it is smaller than any real place.
    auto placeOf = [&chain](QWidget *x) {
        for (std::size_t i = 0; i < chain.size(); ++i)
            if (chain[i] == x)
                return int(i);
        return -1;
    };
    const Control *own = ExpectedByName(w->objectName());
    // PageControl1 ends here although its pages have tab places, because it takes the focus
    // itself. Panel1 ends here too: its key buttons all have place -1.
    if (!own || !HasTabChildren(own->name) || own->focus == Focus::TabStop)
        return placeOf(w);
    int best = -1;
    // Takes the smallest place found among the children. If Button12 were at 200 in the chain and
    // CSpinEdit1 at 201, GroupBox15 would count as 200.
    for (const Control &c : Expected()) {
        if (c.parent != own->name || c.tab < 0)
            continue;
        auto *child = form->findChild<QWidget *>(c.name);
        if (!child)
            continue;
        // Nested containers are resolved the same way, from page to group box to panel. The
        // recursion ends because a row's parent is always further out than the row itself.
        const int place = KeyboardPlace(form, child, chain);
        if (place >= 0 && (best < 0 || place < best))
            best = place;
    }
    return best;
}

// Members are built in the order they are declared and destroyed in reverse, so boxes exists
// before the form's constructor runs and is still there while the form is destroyed. Swapping the
// two lines would break both.
struct Window {
    RecordingBoxes boxes; // must outlive the form: the start-up warning is recorded here
    std::unique_ptr<TForm1> form = std::make_unique<TForm1>(kMissingPort);
};

} // namespace

// Qt Test calls init() and cleanup() round each test function, and round each data row of those
// that have a _data partner. Every row of control() thus gets a newly built window, and nothing a
// test does to its window reaches the next one.
class tst_Layout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void control_data();
    void control();

    void everyControlIsInTheTables();
    void window();
    void centredOnTheDesktopWhenFirstShown();
    void comboBoxLists_data();
    void comboBoxLists();
    void groupBox1DisablesAllItsControls();
    void tabReachesOnlyTabStops_data();
    void tabReachesOnlyTabStops();
    void resizingMovesNothing();

private:
    // Holds a window from init() to cleanup() and is null outside that span.
    std::unique_ptr<Window> w_;
};

void tst_Layout::initTestCase()
{
    qRegisterMetaType<Control>();
}

void tst_Layout::init()
{
    w_ = std::make_unique<Window>();
}

void tst_Layout::cleanup()
{
    // Qt Test runs this after a failed test as well, so a window left open by an early return is
    // closed before the next one is built.
    w_.reset();
}

void tst_Layout::control_data()
{
    // One row per control, tagged with its name, so a failure names the control and a single one
    // can be run by its tag.
    QTest::addColumn<Control>("expected");
    for (const Control &c : Expected())
        QTest::newRow(qPrintable(c.name)) << c;
}

// Checks one control against its row in the state the form's constructor leaves it; the test does
// not show the window. QCOMPARE and QVERIFY return from the function when they fail, so the later
// steps can rely on the earlier ones, for example on the widget's class.
void tst_Layout::control()
{
    QFETCH(Control, expected);
    TForm1 &form = *w_->form;
    QWidget *w = form.findChild<QWidget *>(expected.name);
    QVERIFY2(w, "the control does not exist");

    QVERIFY2(w->inherits(FamilyClass(expected.family)),
             qPrintable(QStringLiteral("%1 is not a %2")
                            .arg(QLatin1String(w->metaObject()->className()),
                                 QLatin1String(FamilyClass(expected.family)))));
    // QLabel and QAbstractItemView derive from QFrame too, so inherits() alone would accept a
    // label where a plain panel is expected. The exact class name rules that out.
    if (expected.family == Family::Frame)
        QCOMPARE(QByteArray(w->metaObject()->className()), QByteArray("QFrame"));
    // Qt moves the pages of a QTabWidget into a stack inside it, so a page's direct parent widget
    // is that stack and not PageControl1. The comparison therefore goes through
    // logicalParentName().
    QCOMPARE(logicalParentName(w), expected.parent);

    if (expected.family == Family::Page) {
        auto *pages = form.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
        // For a page, the tab field is its index, and its title is read from the tab. Its
        // rectangle is not compared.
        QCOMPARE(pages->indexOf(w), expected.tab);
        QCOMPARE(pages->tabText(expected.tab), expected.text);
        QVERIFY(pages->tabIcon(expected.tab).isNull());
    } else if (expected.selfSizing) {
        auto *label = qobject_cast<QLabel *>(w);
        // Only the top left corner comes from the table. The size depends on the font in use, so
        // it is measured against the label's own font.
        QCOMPARE(w->pos(), expected.geometry.topLeft());
        const QFontMetrics fm(label->font());
        const int textWidth = fm.horizontalAdvance(label->text());
        // The label may be up to 4 pixels wider than its text: a caption measured at 57 passes
        // with a width from 57 to 61. In the same way, a font 13 high allows a height from 13 to
        // 15.
        QVERIFY2(w->width() >= textWidth && w->width() <= textWidth + 4,
                 qPrintable(
                     QStringLiteral("width %1 for a text %2 wide").arg(w->width()).arg(textWidth)));
        QVERIFY2(
            w->height() >= fm.height() && w->height() <= fm.height() + 2,
            qPrintable(
                QStringLiteral("height %1 for a text %2 high").arg(w->height()).arg(fm.height())));
    } else {
        QCOMPARE(w->geometry(), expected.geometry);
    }

    // Own states: a hidden control is hidden by itself, not because its page is not shown (the
    // page control itself shows one page at a time).
    if (expected.family != Family::Page)
        QCOMPARE(!w->isHidden(), expected.visible);
    // Qt sets this attribute when a widget is disabled by its own setEnabled(false). isEnabled()
    // would also be false for the controls inside the disabled GroupBox1, whose rows say enabled.
    QCOMPARE(!w->testAttribute(Qt::WA_ForceDisabled), expected.enabled);

    // Null means "do not check", while "" demands an empty text. Page titles were compared on the
    // tabs above.
    if (!expected.text.isNull() && expected.family != Family::Page)
        QCOMPARE(TextOf(w), expected.text);
    if (auto *radio = qobject_cast<QRadioButton *>(w))
        QCOMPARE(radio->isChecked(), expected.checked);
    if (auto *key = qobject_cast<QToolButton *>(w)) {
        QVERIFY(key->autoRaise());
        QVERIFY(!key->isCheckable());
        QVERIFY(key->icon().isNull());
    }
    // Inside a QDialog, Qt makes push buttons auto-default, and Enter then presses one of them. No
    // button of this window may act on Enter in that way.
    if (auto *button = qobject_cast<QPushButton *>(w)) {
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->textFormat() == Qt::RichText, false);
    QVERIFY(w->toolTip().isEmpty());

    // Each kind reports the state through a different property. For combo boxes the sense is
    // turned round, so ReadOnly::No demands an editable one.
    switch (expected.readOnly) {
    case ReadOnly::NotApplicable:
        break;
    case ReadOnly::Yes:
    case ReadOnly::No: {
        const bool readOnly = expected.readOnly == ReadOnly::Yes;
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            QCOMPARE(edit->isReadOnly(), readOnly);
        else if (auto *combo = qobject_cast<QComboBox *>(w))
            QCOMPARE(!combo->isEditable(), readOnly);
        else if (auto *spin = qobject_cast<QSpinBox *>(w))
            QCOMPARE(spin->isReadOnly(), readOnly);
        break;
    }
    }
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        // Only the first key's code edit limits its text to the form's length; Edit58 takes a
        // copied list line of any length; the others keep the line edit's own limit.
        int maxLength = 32767;
        if (expected.name == QLatin1String("Edit7"))
            maxLength = 2;
        else if (expected.name == QLatin1String("Edit58"))
            maxLength = std::numeric_limits<int>::max();
        QCOMPARE(edit->maxLength(), maxLength);
    }

    const Qt::FocusPolicy policy = w->focusPolicy();
    // None wants the exact policy, while the other two test single bits. StrongFocus and
    // WheelFocus both contain TabFocus, so either passes as a tab stop.
    switch (expected.focus) {
    case Focus::None:
        QCOMPARE(policy, Qt::NoFocus);
        break;
    case Focus::TabStop:
        QVERIFY2(policy & Qt::TabFocus, "not a tab stop");
        break;
    case Focus::ClickOnly:
        QVERIFY2(!(policy & Qt::TabFocus), "a tab stop");
        QVERIFY2(policy & Qt::ClickFocus, "does not take the focus when clicked");
        break;
    }

    // Keyboard order within the parent: Tab reaches this control after the one before it.
    if (expected.tab > 0) {
        const Control *before = nullptr;
        // For Edit6 with place 5 this finds Edit5 with place 4, since both lie in GroupBox1.
        for (const Control &c : Expected())
            if (c.parent == expected.parent && c.tab == expected.tab - 1)
                before = &c;
        QVERIFY2(before, "no control before it in the table");
        QWidget *previous = form.findChild<QWidget *>(before->name);
        QVERIFY(previous);
        const std::vector<QWidget *> chain = FocusChain(&form);
        const int here = KeyboardPlace(&form, w, chain);
        const int there = KeyboardPlace(&form, previous, chain);
        // A control missing from the chain has place -1. Without this check a missing predecessor
        // would count as coming earlier, and the comparison below would pass.
        QVERIFY(here >= 0 && there >= 0);
        QVERIFY2(there < here,
                 qPrintable(QStringLiteral("Tab reaches it before %1").arg(before->name)));
    }
}

// The counterpart of control(): that test finds controls missing from the window, and this one
// also finds controls in the window that are missing from the tables.
void tst_Layout::everyControlIsInTheTables()
{
    TForm1 &form = *w_->form;
    // Every child of a container of the tables is a control of the tables.
    QStringList containers = {QStringLiteral("Form1")};
    // Tab widgets are left out on purpose, because their direct children are Qt's own tab bar and
    // page stack, which have no rows.
    for (const Control &c : Expected())
        if (c.family == Family::Frame || c.family == Family::GroupBox || c.family == Family::Page)
            containers << c.name;
    for (const QString &name : containers) {
        // findChild() searches below the form and does not return the form itself, so "Form1"
        // needs its own branch.
        QWidget *container = name == QLatin1String("Form1") ? static_cast<QWidget *>(&form)
                                                            : form.findChild<QWidget *>(name);
        QVERIFY2(container, qPrintable(name));
        // Direct children are enough, since each nested container has its own turn. It also keeps
        // the inner parts of spin boxes and combo boxes out of the search.
        for (QWidget *child : container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            // A child that is a window of its own, such as a dialog, has the container as owner
            // but takes no place in it.
            if (child->isWindow())
                continue;
            QVERIFY2(ExpectedByName(child->objectName()),
                     qPrintable(QStringLiteral("%1 holds an unknown control '%2' (%3)")
                                    .arg(name, child->objectName(),
                                         QLatin1String(child->metaObject()->className()))));
        }
    }
    for (const Control &c : Expected())
        QVERIFY2(form.findChild<QWidget *>(c.name), qPrintable(c.name));
    QVERIFY(form.findChildren<QMenuBar *>().isEmpty());
    QVERIFY(form.findChildren<QStatusBar *>().isEmpty());
    // A layout would set the children's geometry itself and override the fixed places in the
    // tables.
    QVERIFY(!form.layout());
}

void tst_Layout::window()
{
    TForm1 &form = *w_->form;
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Trevalo Test"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // size() leaves out the title bar and the borders. The height of 497 is also the height of
    // Panel1, which fills the left side from top to bottom.
    QCOMPARE(form.size(), QSize(685, 497));
    QCOMPARE(form.findChild<QTabWidget *>(QStringLiteral("PageControl1"))->currentIndex(), 0);

    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags & Qt::Window);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::MSWindowsFixedSizeDialogHint));
    // setFixedSize() makes both limits equal, so limits that differ mean the window can still
    // change its size.
    QVERIFY(form.minimumSize() != form.maximumSize()); // resizable

    // The window's background is the button face.
    QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
    QCOMPARE(form.backgroundRole(), QPalette::Window);
}

void tst_Layout::centredOnTheDesktopWhenFirstShown()
{
    TForm1 &form = *w_->form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The rectangle round all screens of the virtual desktop. With two monitors side by side, its
    // centre lies between them.
    const QRect desktop = form.screen()->virtualGeometry();
    // The inner size is 685 x 497, so the standard frame adds 8 and 34 pixels. Half of that is 4
    // and 17, and the limits of 5 and 20 below leave a little room for rounding.
    const QPoint offset = form.frameGeometry().center() - desktop.center();
    // Until a window manager frames it, the window is centred by its standard outer size
    // (693 x 531), so without a frame it sits up to half the frame off the exact centre.
    QVERIFY2(qAbs(offset.x()) <= 5 && qAbs(offset.y()) <= 20,
             qPrintable(QStringLiteral("frame %1,%2 %3x%4 on a desktop %5x%6")
                            .arg(form.frameGeometry().x())
                            .arg(form.frameGeometry().y())
                            .arg(form.frameGeometry().width())
                            .arg(form.frameGeometry().height())
                            .arg(desktop.width())
                            .arg(desktop.height())));

    // Only the first showing centres it: a window the operator moved stays where it was put.
    form.hide();
    // A spot near the corner, far from the centre, so that centring the window a second time could
    // not go unnoticed.
    form.move(desktop.topLeft() + QPoint(10, 10));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A window manager may carry out the move some time after show(), so the position is polled
    // and not read once.
    QTRY_COMPARE(form.pos(), desktop.topLeft() + QPoint(10, 10));
}

void tst_Layout::comboBoxLists_data()
{
    QTest::addColumn<QString>("name");
    // The lines in the order in which they must stand, as the lists are compared item by item. The
    // rows cover all five combo boxes of the tables.
    QTest::addColumn<QStringList>("items");
    QTest::newRow("Device") << "Device" << QStringList{"Com1", "Com2", "Com3", "Com4"};
    QTest::newRow("Baud_rate") << "Baud_rate"
                               << QStringList{"1200",  "2400",  "4800",  "9600",  "14400",
                                              "19200", "38400", "57600", "115200"};
    QTest::newRow("Parity") << "Parity" << QStringList{"Even", "Mark", "None", "Odd", "Space"};
    QTest::newRow("DataBits") << "DataBits" << QStringList{"5", "6", "7", "8"};
    QTest::newRow("StopBits") << "StopBits" << QStringList{"1", "1.5", "2"};
}

void tst_Layout::comboBoxLists()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    auto *combo = w_->form->findChild<QComboBox *>(name);
    QVERIFY(combo);
    QStringList actual;
    for (int i = 0; i < combo->count(); ++i)
        actual << combo->itemText(i);
    QCOMPARE(actual, items);
    // The list shows lines 13 pixels high (a little more only if the font could not fit), the
    // height every list of the window shares.
    QCOMPARE(kListLineHeight, 13);
    const QModelIndex first = combo->model()->index(0, 0);
    // A delegate measures a line with the font in the option it is given. Filling the option from
    // the view gives the height the open list would use, without opening it.
    QStyleOptionViewItem option;
    option.initFrom(combo->view());
    option.font = combo->view()->font();
    option.fontMetrics = QFontMetrics(option.font);
    const int lineHeight = combo->view()->itemDelegate()->sizeHint(option, first).height();
    // A font 11 pixels high gives lines of 13, and one 16 pixels high gives lines of 16.
    QCOMPARE(lineHeight, qMax(kListLineHeight, option.fontMetrics.height()));
}

void tst_Layout::groupBox1DisablesAllItsControls()
{
    TForm1 &form = *w_->form;
    auto *group = form.findChild<QGroupBox *>(QStringLiteral("GroupBox1"));
    // This looks at the effective state, where control() looks at each control's own state. The
    // two together show that the controls are disabled through the group and not one by one.
    QVERIFY(!group->isEnabled());
    // The search goes through all levels, so it includes the radio buttons inside Panel2.
    for (QWidget *inside : group->findChildren<QWidget *>())
        QVERIFY2(!inside->isEnabled(), qPrintable(inside->objectName()));
    for (QWidget *inside :
         form.findChild<QGroupBox *>(QStringLiteral("GroupBox2"))->findChildren<QWidget *>())
        QVERIFY2(inside->isEnabled(), qPrintable(inside->objectName()));
}

void tst_Layout::tabReachesOnlyTabStops_data()
{
    QTest::addColumn<int>("page");
    // The stops of one round, beginning with the page control, which gets the focus first. Qt
    // treats an exclusive set of radio buttons as a single Tab stop, so RadioButton2 is not listed
    // for the first page.
    QTest::addColumn<QStringList>("expectedStops");
    // With the combination group disabled at start, page 1 offers only the mode switch.
    QTest::newRow("動作") << 0 << QStringList{"PageControl1", "RadioButton1"};
    QTest::newRow("命令修改: code edits are disabled") << 1 << QStringList{"PageControl1"};
    QTest::newRow("設定: line settings hidden") << 2 << QStringList{"PageControl1", "Device"};
    QTest::newRow("KeyPad: button before spin edit")
        << 3 << QStringList{"PageControl1", "Button12", "CSpinEdit1", "ListBox1", "Edit58"};
}

void tst_Layout::tabReachesOnlyTabStops()
{
    QFETCH(int, page);
    QFETCH(QStringList, expectedStops);
    TForm1 &form = *w_->form;
    auto *pages = form.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    pages->setCurrentIndex(page);
    form.show();
    form.activateWindow();
    // Without an active window, QApplication::focusWidget() is null and the walk could not begin.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    pages->setFocus(Qt::TabFocusReason);
    // QTabWidget passes the focus on to its tab bar, so the widget that holds it may be a part
    // inside PageControl1.
    QTRY_VERIFY(pages->hasFocus() || pages->isAncestorOf(QApplication::focusWidget()));

    // Walk twice round the window with Tab and name the control that holds the focus each time.
    QStringList reached;
    // The name is noted before Tab is pressed, so the first entry is the page control. With five
    // stops the loop runs 11 times: two full rounds and the return to the first stop, which shows
    // that the order repeats.
    for (int i = 0; i < 2 * int(expectedStops.size()) + 1; ++i) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        // The focus may sit on an inner part (the tab bar, the spin box's edit): name its control.
        QWidget *control = focus;
        // Climbs until a widget has a row in the tables. It ends with null if there is none up to
        // the top, and the next check then names the widget that held the focus.
        while (control && !ExpectedByName(control->objectName()))
            control = control->parentWidget();
        QVERIFY2(control, qPrintable(focus->objectName()));
        const Control *c = ExpectedByName(control->objectName());
        QVERIFY2(c->focus == Focus::TabStop,
                 qPrintable(QStringLiteral("Tab reached %1").arg(c->name)));
        reached << c->name;
        // The key goes to the inner widget that really has the focus, as it would from the
        // keyboard, and not to the control named above.
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QStringList expected;
    // Repeats the list to the length of the walk. Two stops give PageControl1, RadioButton1,
    // PageControl1, RadioButton1, PageControl1.
    for (int i = 0; i < reached.size(); ++i)
        expected << expectedStops[i % expectedStops.size()];
    QCOMPARE(reached, expected);
}

void tst_Layout::resizingMovesNothing()
{
    TForm1 &form = *w_->form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Taken once the window is on the screen, when the tab widget has given its pages their size.
    // All three later states are compared with this one record, so small shifts cannot add up
    // unseen.
    std::map<QString, QRect> before;
    for (const Control &c : Expected())
        before[c.name] = form.findChild<QWidget *>(c.name)->geometry();

    // Gives back a bool and prints the first control that moved, so that the QVERIFY calls outside
    // can name the step that failed. Geometry is relative to the parent, so a container that moves
    // is reported itself and not through its children.
    auto unchanged = [&](const char *how) {
        for (const Control &c : Expected()) {
            QWidget *w = form.findChild<QWidget *>(c.name);
            if (w->geometry() != before[c.name]) {
                qWarning("%s: %s moved from %d,%d %dx%d to %d,%d %dx%d", how, qPrintable(c.name),
                         before[c.name].x(), before[c.name].y(), before[c.name].width(),
                         before[c.name].height(), w->x(), w->y(), w->width(), w->height());
                return false;
            }
        }
        return true;
    };

    form.resize(1000, 760);
    QTRY_COMPARE(form.size(), QSize(1000, 760));
    // Delivers the resize events still waiting, so a control that would move in answer to them has
    // done so before the comparison.
    QCoreApplication::processEvents();
    QVERIFY(unchanged("enlarged"));

    form.showMaximized();
    // The window system decides when the window is maximised, so the test waits for the state and
    // does not expect it at once.
    QTRY_VERIFY(form.isMaximized());
    QCoreApplication::processEvents();
    QVERIFY(unchanged("maximised"));

    form.showNormal();
    QTRY_VERIFY(!form.isMaximized());
    QCoreApplication::processEvents();
    QVERIFY(unchanged("restored"));
}

// Provides main() with the QApplication that widgets need. As the Q_OBJECT class is defined in
// this .cpp, its moc output has to be included here, after the class.
QTEST_MAIN(tst_Layout)
#include "tst_layout.moc"
