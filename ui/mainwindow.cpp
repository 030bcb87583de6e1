#include "mainwindow.h"

#include "cspinedit.h"
#include "formlook.h"
#include "framelist.h"
#include "keybutton.h"
#include "keys.h"
#include "labelglyphs.h"
#include "messageboxes.h"
#include "namelabel.h"
#include "ui_tform1.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace
{

// What the window shows of each frame it takes in, for a bench whose operator can't be asked (the
// Windows lane's installed console, a rig watched from afar). Off unless asked for, as Qt's
// categories are: QT_LOGGING_RULES="trevalo.receive.debug=true". The lines are read back from the
// list and the labels once they are published, so the log says what is on screen, in the words of
// trevalo-remote's watch: "listed" and the line as the list has it, then the label and its text.
Q_LOGGING_CATEGORY(lcReceive, "trevalo.receive", QtInfoMsg)

// Return or Enter in the port list's text would make QComboBox report the text as picked when it
// equals an item, and the port would be closed and opened again (DTR drops, bytes in flight are
// lost). Only a pick from the list and a change of the text choose a port.
class IgnoreReturn final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The line setting each item of a hidden list names; an item that names none changes nothing.
template <typename Setting> struct ItemSetting {
    const char *text;
    Setting setting;
};
// "57600" sets 56000 baud, "1.5" two stop bits and "2" nothing, as these lists have always done.
constexpr ItemSetting<TBaudrate> kBaudRateItems[] = {
    {"1200", br1200},   {"2400", br2400},   {"4800", br4800},
    {"9600", br9600},   {"14400", br14400}, {"19200", br19200},
    {"38400", br38400}, {"57600", br56000}, {"115200", br115200}};
constexpr ItemSetting<TParity> kParityItems[] = {
    {"Even", paEven}, {"Mark", paMark}, {"None", paNone}, {"Odd", paOdd}, {"Space", paSpace}};
constexpr ItemSetting<TDatabits> kDataBitsItems[] = {
    {"5", da5}, {"6", da6}, {"7", da7}, {"8", da8}};
constexpr ItemSetting<TStopbits> kStopBitsItems[] = {{"1", sb10}, {"1.5", sb20}};

// Gives each item of a list the setting its text names, as item data, and selects the item that
// the list's text names: the form sets a list's text after its items, which leaves item 0 selected
// under another item's text.
template <typename Setting, std::size_t N>
void PrepareSettingList(QComboBox *list, const ItemSetting<Setting> (&items)[N])
{
    // Read first: changing the selected item's data puts that item's text into the field.
    const QString text = list->currentText();
    const QSignalBlocker quiet(list); // putting the form in place is no change by anyone
    for (int i = 0; i < list->count(); ++i) {
        for (const ItemSetting<Setting> &item : items) {
            if (list->itemText(i) == QLatin1String(item.text))
                list->setItemData(i, int(item.setting));
        }
    }
    const int selected = list->findText(text);
    if (selected >= 0)
        list->setCurrentIndex(selected);
    list->setEditText(text);
}

// The setting of a list's selected item; nothing when no item is selected or it names none.
template <typename Setting> std::optional<Setting> SelectedSetting(const QComboBox *list)
{
    const QVariant data = list->currentData();
    if (!data.isValid())
        return std::nullopt;
    return static_cast<Setting>(data.toInt());
}

std::string ToStd(const QString &text)
{
    return text.toStdString();
}
QString FromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

// The key sender's view of the window and the port.
class TForm1::SenderIo : public trevalo::SenderIo
{
public:
    explicit SenderIo(TForm1 &form) : form_(form) {}

    void WriteByte(std::uint8_t byte) override { form_.comm1_.Write(&byte, 1); }
    void PlainMessage(const std::string &text) override { AppMessageBoxes().Plain(FromStd(text)); }
    void Warning(const std::string &text) override { AppMessageBoxes().Warning(FromStd(text)); }
    bool PauseSelected() override { return !form_.ui_->RadioButton4->isChecked(); }
    // The replay holds the window for its whole run, pauses included, without processing events.
    void Pause() override { trevalo::SleepMilliseconds(50); }

private:
    TForm1 &form_;
};

// Received frames change the window up to 73 times a second at the line's rate, and a flood far
// more often; a repaint for each would cost more than everything else the console does, and more
// than a display shows. A repaint that shows received data waits until kIntervalMs have passed
// since the last one, so the window is repainted at most 33 times a second while frames come:
// rows of hex moving down a list look no different at that rate than at the display's own 60,
// and a frame's last byte reaches the screen within 30 ms and a paint (a few ms), inside the
// 40 ms a person takes as at once. Every repaint spared is a pass over the labels, the list's
// scroll and the copy to the screen. Repaints with nothing received in them (a click, a key, an
// expose) are never held back, and what the window holds (the list's lines, the labels' texts)
// changes at once: only the painting is paced.
class TForm1::PaintPacer final : public QObject
{
public:
    static constexpr int kIntervalMs = 30;

    explicit PaintPacer(QWidget &window) : QObject(&window), window_(window)
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &PaintPacer::Release);
        window.installEventFilter(this);
    }

    // Received data has changed what the window shows.
    void NoteReceived() { receivedPending_ = true; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != &window_ || event->type() != QEvent::UpdateRequest)
            return false;
        if (!releasing_ && receivedPending_ && sinceLast_.isValid() &&
            sinceLast_.elapsed() < kIntervalMs) {
            // The widgets' dirty areas stay as they are, and no other request is posted until
            // this one has been handled: the timer hands it on.
            if (!timer_.isActive())
                timer_.start(int(kIntervalMs - sinceLast_.elapsed()));
            return true;
        }
        receivedPending_ = false;
        timer_.stop();
        sinceLast_.start();
        return false;
    }

private:
    void Release()
    {
        releasing_ = true;
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window_, &request);
        releasing_ = false;
    }

    QWidget &window_;
    QTimer timer_;
    QElapsedTimer sinceLast_; // since the last repaint went through
    bool receivedPending_ = false;
    bool releasing_ = false;
};

// The receiver's view of the window. Lines and label texts of one receive call are published
// together when the call ends: nothing is painted in between, so the operator sees the same, and a
// flood costs one model update per call instead of one per frame.
class TForm1::RxSink : public trevalo::RxSink
{
public:
    explicit RxSink(TForm1 &form) : form_(form) {}

    void InsertLine(const std::uint8_t *bytes, std::size_t count) override
    {
        form_.listModel_->queueLine(bytes, count);
    }

    void SetStatusText(const trevalo::StatusItemRow &item, std::string_view text) override
    {
        const std::size_t i = trevalo::StatusIndex(item);
        pending_[i].assign(text.data(), text.size());
        dirty_[i] = true;
    }

    void Publish()
    {
        const bool logged = lcReceive().isDebugEnabled();
        const int added = form_.listModel_->pendingCount();
        form_.listModel_->flush();
        bool changed = added > 0;
        if (logged) {
            for (int row = std::min(added, form_.listModel_->lineCount()) - 1; row >= 0; --row)
                qCDebug(lcReceive).noquote() << "listed" + form_.listModel_->lineText(row);
        }
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (!dirty_[i])
                continue;
            dirty_[i] = false;
            QLabel *label = form_.statusLabels_[i];
            const QString text =
                QString::fromLatin1(pending_[i].data(), qsizetype(pending_[i].size()));
            if (label->text() != text) {
                label->setText(text);
                SizeToText(i, label);
                form_.labelGlyphs_->Prepare(label);
                changed = true;
                if (logged)
                    qCDebug(lcReceive).noquote().nospace()
                        << label->objectName() << " \"" << label->text() << '"';
            }
        }
        if (changed)
            form_.paintPacer_->NoteReceived();
    }

private:
    // The status labels size themselves to their text. Each shows one of a few texts (the
    // status table's words, numbers of two digits), so the size each text needs is measured
    // once: measuring shapes the text, which at the line's rate cost a fifth of the console's
    // time.
    //
    // A label that may change its size posts its group box a layout request at each new text,
    // which costs the event loop a round of its own per frame; the box has no layout to redo. So
    // a label's size is held fixed at what its text needs, and the request goes only when that
    // changes.
    void SizeToText(std::size_t i, QLabel *label)
    {
        QHash<QString, QSize> &sizes = sizes_[i];
        const auto known = sizes.constFind(label->text());
        if (known != sizes.constEnd()) {
            label->setFixedSize(*known);
            return;
        }
        label->setMinimumSize(0, 0);
        label->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        label->adjustSize();
        label->setFixedSize(label->size());
        if (sizes.size() < kSizesKept)
            sizes.insert(label->text(), label->size());
    }

    // More texts than any field has; a player sending texts beyond the table only costs their
    // measuring.
    static constexpr qsizetype kSizesKept = 512;

    TForm1 &form_;
    std::array<std::string, trevalo::kStatusItemCount> pending_;
    std::array<bool, trevalo::kStatusItemCount> dirty_{};
    std::array<QHash<QString, QSize>, trevalo::kStatusItemCount> sizes_;
};

TForm1::TForm1(QWidget *parent) : TForm1(QStringLiteral("Com1"), parent) {}

TForm1::TForm1(const QString &startDevice, QWidget *parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()),
      senderIo_(std::make_unique<SenderIo>(*this)), rxSink_(std::make_unique<RxSink>(*this))
{
    ui_->setupUi(this);
    ApplyFormLook(this);
    listModel_ = new FrameListModel(this);
    ui_->ListBox1->setModel(listModel_);
    // A line copied out of the list keeps every byte, however long (QLineEdit keeps 32767
    // characters unless told otherwise).
    ui_->Edit58->setMaxLength(std::numeric_limits<int>::max());

    for (int key = 1; key <= trevalo::kKeyCount; ++key) {
        const auto i = std::size_t(key - 1);
        keyButtons_[i] = findChild<KeyButton *>(QStringLiteral("SpeedButton%1").arg(key));
        nameLabels_[i] =
            findChild<NameLabel *>(QStringLiteral("Label%1").arg(trevalo::NameLabelNumber(key)));
        codeEdits_[i] =
            findChild<QLineEdit *>(QStringLiteral("Edit%1").arg(trevalo::CodeEditNumber(key)));
    }
    slotEdits_ = {ui_->Edit1, ui_->Edit2, ui_->Edit3, ui_->Edit4, ui_->Edit5};
    // The status labels change at the line's rate: each text is shaped once, not at every paint.
    labelGlyphs_ = new LabelGlyphs(this);
    for (const trevalo::StatusItemRow &item : trevalo::kStatusItems) {
        QLabel *label = findChild<QLabel *>(QLatin1String(item.label));
        statusLabels_[trevalo::StatusIndex(item)] = label;
        labelGlyphs_->Watch(label);
    }

    // The port list takes typed text as a device name as it stands: no completion, and typed
    // text never becomes a new item.
    ui_->Device->setCompleter(nullptr);
    ui_->Device->setInsertPolicy(QComboBox::NoInsert);
    ui_->Device->lineEdit()->installEventFilter(new IgnoreReturn(ui_->Device));
    PrepareSettingList(ui_->Baud_rate, kBaudRateItems);
    PrepareSettingList(ui_->Parity, kParityItems);
    PrepareSettingList(ui_->DataBits, kDataBitsItems);
    PrepareSettingList(ui_->StopBits, kStopBitsItems);

    comm1_.SetDeviceName(startDevice);
    comm1_.SetErrorHandler([](const std::exception &error) { ShowStandardError(error); });
    paintPacer_ = new PaintPacer(*this);
    ConnectHandlers();

    // The window's creation event runs after the whole construction, before it is shown.
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::Guarded(const std::function<void()> &handler)
{
    const TComm::ReceiveHold hold(comm1_);
    try {
        handler();
    } catch (const std::exception &error) {
        ShowStandardError(error); // inside the hold: its box holds frames too
    }
}

template <typename Sender, typename Signal, typename Handler>
void TForm1::connectGuarded(Sender *sender, Signal signal, Handler handler)
{
    connect(sender, signal, this,
            [this, handler] { Guarded([this, &handler] { std::invoke(handler, this); }); });
}

void TForm1::ConnectHandlers()
{
    for (int key = 1; key <= trevalo::kKeyCount; ++key) {
        const auto i = std::size_t(key - 1);
        const auto press = [key](TForm1 *form) { form->PressKey(key); };
        connectGuarded(keyButtons_[i], &QAbstractButton::clicked, press);
        // A double-click on a name acts as a click on its key's button.
        connectGuarded(nameLabels_[i], &NameLabel::doubleClicked, press);
    }
    // A radio button's click is its becoming checked.
    connectGuarded(ui_->RadioButton1, &QRadioButton::toggled, [](TForm1 *form) {
        if (form->ui_->RadioButton1->isChecked())
            form->RadioButton1Click();
    });
    connectGuarded(ui_->RadioButton2, &QRadioButton::toggled, [](TForm1 *form) {
        if (form->ui_->RadioButton2->isChecked())
            form->RadioButton2Click();
    });

    // Once per pick (the same item again included) and once per typed, deleted or pasted change.
    connectGuarded(ui_->Device, &QComboBox::textActivated, &TForm1::DeviceChange);
    connectGuarded(ui_->Device->lineEdit(), &QLineEdit::textEdited, &TForm1::DeviceChange);
    connectGuarded(ui_->Baud_rate, &QComboBox::currentIndexChanged, &TForm1::Baud_rateChange);
    connectGuarded(ui_->Parity, &QComboBox::currentIndexChanged, &TForm1::ParityChange);
    connectGuarded(ui_->DataBits, &QComboBox::currentIndexChanged, &TForm1::DataBitsChange);
    connectGuarded(ui_->StopBits, &QComboBox::currentIndexChanged, &TForm1::StopBitsChange);

    connectGuarded(ui_->Button6, &QPushButton::clicked, &TForm1::Button6Click);
    const std::array<QPushButton *, 5> copyButtons = {ui_->Button7, ui_->Button8, ui_->Button9,
                                                      ui_->Button10, ui_->Button11};
    const std::array<QPushButton *, 5> commandButtons = {ui_->Button1, ui_->Button2, ui_->Button3,
                                                         ui_->Button4, ui_->Button5};
    for (int k = 1; k <= trevalo::kSlotCount; ++k) {
        connectGuarded(copyButtons[std::size_t(k - 1)], &QPushButton::clicked,
                       [k](TForm1 *form) { form->CopyToSlot(k); });
        connectGuarded(commandButtons[std::size_t(k - 1)], &QPushButton::clicked,
                       [k](TForm1 *form) { form->ReplaySlot(k); });
    }
    connectGuarded(ui_->Button12, &QPushButton::clicked, &TForm1::Button12Click);

    // TComm holds the delivery while another handler runs, catches what this handler raises and
    // reports a lost port once, all through the error handler set above.
    connect(&comm1_, &TComm::OnRxChar, this, &TForm1::Comm1RxChar);

    connectGuarded(ui_->ListBox1, &FrameListView::lineClicked, &TForm1::ListBox1Click);
    connectGuarded(ui_->ListBox1, &FrameListView::lineDoubleClicked, &TForm1::ListBox1DblClick);
}

void TForm1::OpenWithWarning(const QString &messageStart)
{
    QString message = messageStart;
    comm1_.Open();
    message += comm1_.DeviceName();
    if (comm1_.Enabled())
        return;
    // A lock file that names no holder is for the operator to clear: the box says which.
    const std::string detail = comm1_.LastOpenDetail();
    if (!detail.empty())
        message += QStringLiteral("\r") + QString::fromStdString(detail);
    AppMessageBoxes().Warning(message);
}

void TForm1::FormCreate()
{
    // A port that opens but refuses its settings raises an error; the rest of the start state is
    // still put in place, so that the window agrees with the immediate mode it shows.
    Guarded([this] { OpenWithWarning(QStringLiteral("not found this device \r")); });
    std::string comboText; // Edit6 is empty at start and stays so
    trevalo::ClearCombination(state_, comboText);
    ui_->GroupBox1->setEnabled(false);
    state_.RxIndex = 0;
}

void TForm1::DeviceChange()
{
    comm1_.Close();
    comm1_.SetDeviceName(ui_->Device->currentText());
    OpenWithWarning(QStringLiteral("Not found this device \r"));
}

void TForm1::Baud_rateChange()
{
    if (const auto rate = SelectedSetting<TBaudrate>(ui_->Baud_rate))
        comm1_.SetBaudRate(*rate);
}

void TForm1::ParityChange()
{
    if (const auto parity = SelectedSetting<TParity>(ui_->Parity))
        comm1_.SetParity(*parity);
}

void TForm1::DataBitsChange()
{
    if (const auto bits = SelectedSetting<TDatabits>(ui_->DataBits))
        comm1_.SetDatabits(*bits);
}

void TForm1::StopBitsChange()
{
    if (const auto bits = SelectedSetting<TStopbits>(ui_->StopBits))
        comm1_.SetStopbits(*bits);
}

void TForm1::RadioButton1Click()
{
    ui_->GroupBox1->setEnabled(false);
}

void TForm1::RadioButton2Click()
{
    ui_->GroupBox1->setEnabled(true);
}

void TForm1::PressKey(int key)
{
    if (key < 1 || key > trevalo::kKeyCount)
        return;
    const std::string code = ToStd(codeEdits_[std::size_t(key - 1)]->text());
    const std::string shown = ToStd(ui_->Edit6->text());
    std::string comboText = shown;
    trevalo::PressKey(state_, code, ui_->RadioButton1->isChecked(), comboText, *senderIo_);
    if (comboText != shown)
        ui_->Edit6->setText(FromStd(comboText));
}

void TForm1::Button6Click()
{
    std::string comboText;
    trevalo::ClearCombination(state_, comboText);
    ui_->Edit6->setText(FromStd(comboText));
}

void TForm1::CopyToSlot(int k)
{
    std::string slotText;
    trevalo::CopyToSlot(state_, k, ToStd(ui_->Edit6->text()), slotText);
    slotEdits_[std::size_t(k - 1)]->setText(FromStd(slotText));
}

void TForm1::ReplaySlot(int k)
{
    trevalo::ReplaySlot(state_, k, *senderIo_);
}

void TForm1::Button12Click()
{
    // A mouse click has already moved the focus here, which brought the field into range; a
    // click made by the keyboard or the program must not send anything else either.
    ui_->CSpinEdit1->BringIntoRange();
    const std::uint8_t byte = trevalo::KeypadByte(ui_->CSpinEdit1->Value());
    comm1_.Write(&byte, 1);
}

void TForm1::Comm1RxChar(TComm *, int)
{
    // Whatever the handler got through is shown even when a read fails half-way.
    struct PublishOnExit {
        RxSink &sink;
        ~PublishOnExit() { sink.Publish(); }
    } publish{*rxSink_};
    trevalo::Comm1RxChar(state_, comm1_, *rxSink_);
}

void TForm1::ListBox1Click()
{
    const int row = ui_->ListBox1->selectedRow();
    if (row < 0 || row >= listModel_->lineCount())
        throw std::out_of_range("List index out of bounds (" + std::to_string(row) + ")");
    ui_->Edit58->setText(listModel_->lineText(row));
}

void TForm1::ListBox1DblClick()
{
    listModel_->clear();
}
